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

namespace ZEL {

/// What the four user exception types share, written once: Self's creator, type code, throwit, clone and
/// copyData over a `detail` of type Detail. Self names its dotted type name in kTypeName.
template <class Self, class Detail>
class UserExceptionWithDetail : public ZELUserException_20 {
public:
    /// A new heap instance that throwit deletes; owned by the caller (the kernel) until then.
    static ZELException_20* create();

    /// Asks the kernel by the dotted type name on every call; nothing is cached.
    ZELTypeCode_20_2 getTypeCode() const override;
    /// Applies the error policy, drops its answer and always raises a Self; a creator-made instance is
    /// deleted first and a copy of it raised.
    [[noreturn]] void throwit(const std::string& context) override;
    /// A new heap instance, copied and then given this instance's data through copyData; owned by the
    /// caller.
    ZELUserException_20* clone() const override;

    Detail detail{};

protected:
    /// A heap instance that throwit deletes: made by the creator, or by a derived type's own creator.
    struct HeapInstance {};

    /// An instance that throwit leaves alive.
    UserExceptionWithDetail() : ZELUserException_20(false) {}
    explicit UserExceptionWithDetail(HeapInstance) : ZELUserException_20(true) {}
    /// The kernel base's copy (which never deletes on throw), then detail.
    UserExceptionWithDetail(const UserExceptionWithDetail& other) = default;
    UserExceptionWithDetail& operator=(const UserExceptionWithDetail& other) = default;
    ~UserExceptionWithDetail() override = default;

    /// The kernel base's data, then detail, only from another instance of Self.
    void copyData(const ZELException_20& other) override;
};

}  // namespace ZEL

namespace ZEL::EOM {

class DependencyManagerException : public UserExceptionWithDetail<DependencyManagerException, int32_t> {
public:
    static constexpr std::string_view kTypeName = "ZEL.EOM.DependencyManagerException";

    DependencyManagerException() = default;
    using UserExceptionWithDetail::UserExceptionWithDetail;
};

}  // namespace ZEL::EOM

namespace ZEL::Util::SystemUtils {

class FileNoAccessException : public UserExceptionWithDetail<FileNoAccessException, icu::UnicodeString> {
public:
    static constexpr std::string_view kTypeName = "ZEL.Util.SystemUtils.FileNoAccessException";

    FileNoAccessException() = default;
    using UserExceptionWithDetail::UserExceptionWithDetail;
};

class IncompatiblePathsException
    : public UserExceptionWithDetail<IncompatiblePathsException, icu::UnicodeString> {
public:
    static constexpr std::string_view kTypeName = "ZEL.Util.SystemUtils.IncompatiblePathsException";

    IncompatiblePathsException() = default;
    using UserExceptionWithDetail::UserExceptionWithDetail;
};

}  // namespace ZEL::Util::SystemUtils

namespace ZEL::Framework::Reflection {

class TypeCodeException : public UserExceptionWithDetail<TypeCodeException, std::string> {
public:
    static constexpr std::string_view kTypeName = "ZEL.Framework.Reflection.TypeCodeException";

    TypeCodeException() = default;
    using UserExceptionWithDetail::UserExceptionWithDetail;
};

}  // namespace ZEL::Framework::Reflection

namespace ZEL {

// Defined once, in the binding's sources, for the four types.
extern template class UserExceptionWithDetail<EOM::DependencyManagerException, int32_t>;
extern template class UserExceptionWithDetail<Util::SystemUtils::FileNoAccessException, icu::UnicodeString>;
extern template class UserExceptionWithDetail<Util::SystemUtils::IncompatiblePathsException,
                                              icu::UnicodeString>;
extern template class UserExceptionWithDetail<Framework::Reflection::TypeCodeException, std::string>;

}  // namespace ZEL

namespace ZEL::JXR {

// Raises a ZELUserException_20 whose text is the result's whole chain (toString(0, 1)), through the kernel's
// throwit with the context "ZELException"; returns only when the kernel's error policy lets that return.
void throwZELResult(const ZELResult_20_2& result);

}  // namespace ZEL::JXR
