// The user exception types: creators, copies, clone, copyData, type codes and their throwit; throwZELResult.
#include "zel/ZELUserExceptions.h"

#include <string>

namespace ZEL {

namespace {

// The error policy is applied for its side effects only: these types are raised whatever it answers. A
// creator-made instance is freed here, since whoever handed it to throwit gives up its ownership.
template <class T>
[[noreturn]] void throwUserException(T& self, const std::string& context) {
    // Runs before the branch below, which may destroy self.
    static_cast<void>(self.applyErrorPolicy(context));
    if (self.deleteOnThrow()) {
        // The order matters: the local copy must exist before self is deleted, and from then on
        // only the copy may be touched. After throwit, the pointer that create returned is
        // dangling, even though the exception itself lives on in the handler.
        T local(self);
        delete &self;
        local.setThrow();
        throw local;
    }
    // An instance not made by a creator stays with its owner. The throw expression copies it by
    // its static type T, which is why this is a template: thrown through a base reference, it
    // would lose its detail and miss handlers for T.
    self.setThrow();
    throw self;
}

// The detail is taken only from another instance of the same type; the base data were copied already.
template <class T>
void copyDetail(T& self, const ZELException_20& other) {
    // The pointer form of dynamic_cast yields null for another type instead of throwing, so self
    // then keeps the detail it had.
    const T* same = dynamic_cast<const T*>(&other);
    if (same != nullptr && same != &self) self.detail = same->detail;
}

// The explicit std::string is needed because a string_view does not convert to one implicitly.
ZELTypeCode_20_2 typeCodeByName(std::string_view dottedTypeName) {
    return getCachedTypeCode_20_2(std::string(dottedTypeName), false);
}

}  // namespace

template <class Self, class Detail>
ZELException_20* UserExceptionWithDetail<Self, Detail>::create() {
    return new Self(HeapInstance{});
}

template <class Self, class Detail>
ZELTypeCode_20_2 UserExceptionWithDetail<Self, Detail>::getTypeCode() const {
    return typeCodeByName(Self::kTypeName);
}

template <class Self, class Detail>
void UserExceptionWithDetail<Self, Detail>::throwit(const std::string& context) {
    throwUserException(static_cast<Self&>(*this), context);
}

template <class Self, class Detail>
ZELUserException_20* UserExceptionWithDetail<Self, Detail>::clone() const {
    auto* copy = new Self(static_cast<const Self&>(*this));
    copy->copyData(*this);
    return copy;
}

template <class Self, class Detail>
void UserExceptionWithDetail<Self, Detail>::copyData(const ZELException_20& other) {
    ZELUserException_20::copyData(other);
    copyDetail(static_cast<Self&>(*this), other);
}

template class UserExceptionWithDetail<EOM::DependencyManagerException, int32_t>;
template class UserExceptionWithDetail<Util::SystemUtils::FileNoAccessException, icu::UnicodeString>;
template class UserExceptionWithDetail<Util::SystemUtils::IncompatiblePathsException, icu::UnicodeString>;
template class UserExceptionWithDetail<Framework::Reflection::TypeCodeException, std::string>;

namespace JXR {

// Raises without looking at whether the result is a success, so callers must test it first. The
// exception is a plain ZELUserException_20, which handlers for the specific types above do not
// catch.
void throwZELResult(const ZELResult_20_2& result) {
    // Built with false because it lives on the stack and must not be deleted when thrown.
    ZELUserException_20 exception(false);
    // The text has to be set before throwit, which leaves this function.
    exception.setText(result.toString(0, 1));
    exception.throwit("ZELException");
}

}  // namespace JXR

}  // namespace ZEL
