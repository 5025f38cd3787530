// The kernel's exceptions: base, user and system exceptions, the error policy and the creator registry.
//
// Errors: throwit raises a copy of the exception unless the process-wide error policy says Return, so a
// caller of throwit continues after it only under that policy. Ownership: create and clone hand the new
// instance to the caller. Threads: the policy and the creator registry may be used from any thread.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "zel/ZELKernelExport.h"

namespace ZEL {

class ZELResult_20_2;
class ZELTypeCode_20_2;

/// What throwit does once the error policy has been applied: raise (the default) or return.
enum class ZELErrorPolicy { Raise, Return };
ZEL_KERNEL_API void setErrorPolicy_20_2(ZELErrorPolicy policy);
ZEL_KERNEL_API ZELErrorPolicy getErrorPolicy_20_2();

class ZEL_KERNEL_API ZELException_20 : public std::exception {
public:
    using Creator = ZELException_20* (*)();

    ZELException_20();
    explicit ZELException_20(std::string text);
    ZELException_20(const ZELException_20& other);
    ZELException_20& operator=(const ZELException_20& other);
    ~ZELException_20() override;

    /// The exception's text.
    const char* what() const noexcept override;
    virtual ZELTypeCode_20_2 getTypeCode() const;
    /// Applies the error policy with the context, marks the exception thrown and throws a copy of it;
    /// returns only when the policy says so. An instance made with deleteOnThrow is deleted by it, also
    /// when it returns.
    virtual void throwit(const std::string& context);
    /// Writes the exception to standard error when toConsole is set; answers it as a result.
    virtual ZELResult_20_2 log(bool toConsole, int32_t level) const;
    virtual ZELException_20* clone() const;

    void setText(std::string text);
    const std::string& getText() const { return text_; }
    void setThrow(bool thrown = true) { thrown_ = thrown; }
    bool isThrown() const { return thrown_; }

    /// True when the kernel's policy wants the exception raised.
    bool applyErrorPolicy(const std::string& context);

    /// The framework re-creates exceptions by dotted type name through these creators.
    static void registerCreator(const std::string& dottedTypeName, Creator creator);
    static void unregisterCreator(const std::string& dottedTypeName, Creator creator);
    /// A new instance from the most recent creator of the name, owned by the caller; null when none.
    static ZELException_20* create(const std::string& dottedTypeName);

protected:
    virtual void copyData(const ZELException_20& other);

private:
    std::string text_;
    bool thrown_ = false;
};

class ZEL_KERNEL_API ZELUserException_20 : public ZELException_20 {
public:
    explicit ZELUserException_20(bool deleteOnThrow = false);
    /// A copy never deletes itself on throw.
    ZELUserException_20(const ZELUserException_20& other);
    ZELUserException_20& operator=(const ZELUserException_20& other);
    ~ZELUserException_20() override;

    ZELTypeCode_20_2 getTypeCode() const override;
    void throwit(const std::string& context) override;
    ZELUserException_20* clone() const override;

    bool deleteOnThrow() const { return deleteOnThrow_; }

protected:
    void copyData(const ZELException_20& other) override;

private:
    bool deleteOnThrow_;
};

class ZEL_KERNEL_API ZELSystemException_20 : public ZELException_20 {
public:
    ZELSystemException_20(int32_t code, std::string text, bool deleteOnThrow);
    ZELSystemException_20(const ZELSystemException_20& other);
    ZELSystemException_20& operator=(const ZELSystemException_20& other);
    ~ZELSystemException_20() override;

    int32_t getCode() const { return code_; }
    ZELTypeCode_20_2 getTypeCode() const override;
    void throwit(const std::string& context) override;
    ZELResult_20_2 log(bool toConsole, int32_t level) const override;
    ZELSystemException_20* clone() const override;

protected:
    void copyData(const ZELException_20& other) override;

private:
    int32_t code_;
    bool deleteOnThrow_;
};

}  // namespace ZEL
