// The component's user exception types, which the framework re-creates by dotted type name through their
// creators, and throwZELResult, which raises a result as the kernel's user exception.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <unicode/unistr.h>

#include "zel/ZELException.h"
#include "zel/ZELResult.h"
#include "zel/ZELTypeCode.h"

namespace ZEL::EOM {

class DependencyManagerException : public ZELUserException_20 {
public:
    static constexpr std::string_view kTypeName = "ZEL.EOM.DependencyManagerException";

    // An instance that throwit leaves alive.
    DependencyManagerException();
    DependencyManagerException(const DependencyManagerException& other);
    DependencyManagerException& operator=(const DependencyManagerException& other);
    ~DependencyManagerException() override;

    // A new heap instance that throwit deletes; owned by the caller until then.
    static ZELException_20* create();

    ZELTypeCode_20_2 getTypeCode() const override;
    [[noreturn]] void throwit(const std::string& context) override;
    ZELUserException_20* clone() const override;

    int32_t detail = 0;

protected:
    // A heap instance that throwit deletes: made by the creator, or by a derived type's own creator.
    struct HeapInstance {};
    explicit DependencyManagerException(HeapInstance);

    void copyData(const ZELException_20& other) override;
};

}  // namespace ZEL::EOM

namespace ZEL::Util::SystemUtils {

class FileNoAccessException : public ZELUserException_20 {
public:
    static constexpr std::string_view kTypeName = "ZEL.Util.SystemUtils.FileNoAccessException";

    FileNoAccessException();
    FileNoAccessException(const FileNoAccessException& other);
    FileNoAccessException& operator=(const FileNoAccessException& other);
    ~FileNoAccessException() override;

    static ZELException_20* create();

    ZELTypeCode_20_2 getTypeCode() const override;
    [[noreturn]] void throwit(const std::string& context) override;
    ZELUserException_20* clone() const override;

    icu::UnicodeString detail;

protected:
    // A heap instance that throwit deletes: made by the creator, or by a derived type's own creator.
    struct HeapInstance {};
    explicit FileNoAccessException(HeapInstance);

    void copyData(const ZELException_20& other) override;
};

class IncompatiblePathsException : public ZELUserException_20 {
public:
    static constexpr std::string_view kTypeName = "ZEL.Util.SystemUtils.IncompatiblePathsException";

    IncompatiblePathsException();
    IncompatiblePathsException(const IncompatiblePathsException& other);
    IncompatiblePathsException& operator=(const IncompatiblePathsException& other);
    ~IncompatiblePathsException() override;

    static ZELException_20* create();

    ZELTypeCode_20_2 getTypeCode() const override;
    [[noreturn]] void throwit(const std::string& context) override;
    ZELUserException_20* clone() const override;

    icu::UnicodeString detail;

protected:
    // A heap instance that throwit deletes: made by the creator, or by a derived type's own creator.
    struct HeapInstance {};
    explicit IncompatiblePathsException(HeapInstance);

    void copyData(const ZELException_20& other) override;
};

}  // namespace ZEL::Util::SystemUtils

namespace ZEL::Framework::Reflection {

class TypeCodeException : public ZELUserException_20 {
public:
    static constexpr std::string_view kTypeName = "ZEL.Framework.Reflection.TypeCodeException";

    TypeCodeException();
    TypeCodeException(const TypeCodeException& other);
    TypeCodeException& operator=(const TypeCodeException& other);
    ~TypeCodeException() override;

    static ZELException_20* create();

    ZELTypeCode_20_2 getTypeCode() const override;
    [[noreturn]] void throwit(const std::string& context) override;
    ZELUserException_20* clone() const override;

    std::string detail;

protected:
    // A heap instance that throwit deletes: made by the creator, or by a derived type's own creator.
    struct HeapInstance {};
    explicit TypeCodeException(HeapInstance);

    void copyData(const ZELException_20& other) override;
};

}  // namespace ZEL::Framework::Reflection

namespace ZEL::JXR {

// Raises a ZELUserException_20 whose text is the result's whole chain (toString(0, 1)), through the kernel's
// throwit with the context "ZELException"; returns only when the kernel's error policy lets that return.
void throwZELResult(const ZELResult_20_2& result);

}  // namespace ZEL::JXR
