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

namespace EOM {

// The flag given to the base tells how the instance was made: false here, true for the
// HeapInstance constructor that create uses. It decides whether throwit frees the instance, so an
// object on the stack must never be built with the tag.
DependencyManagerException::DependencyManagerException() : ZELUserException_20(false) {}
DependencyManagerException::DependencyManagerException(HeapInstance) : ZELUserException_20(true) {}
DependencyManagerException::DependencyManagerException(const DependencyManagerException& other)
    : ZELUserException_20(other), detail(other.detail) {}
DependencyManagerException& DependencyManagerException::operator=(const DependencyManagerException& other) = default;
DependencyManagerException::~DependencyManagerException() = default;

// The caller owns the new instance until it calls throwit, which deletes it.
ZELException_20* DependencyManagerException::create() { return new DependencyManagerException(HeapInstance{}); }

ZELTypeCode_20_2 DependencyManagerException::getTypeCode() const { return typeCodeByName(kTypeName); }

// Passes itself as its own class, so a handler for DependencyManagerException matches. Control
// does not come back to the caller.
void DependencyManagerException::throwit(const std::string& context) { throwUserException(*this, context); }

// Copy-constructs on the heap, then runs copyData as well; the caller receives ownership through a
// base pointer.
ZELUserException_20* DependencyManagerException::clone() const {
    auto* copy = new DependencyManagerException(*this);
    copy->copyData(*this);
    return copy;
}

// The base data are taken from any exception, the detail only from another
// DependencyManagerException.
void DependencyManagerException::copyData(const ZELException_20& other) {
    ZELUserException_20::copyData(other);
    copyDetail(*this, other);
}

}  // namespace EOM

namespace Util::SystemUtils {

FileNoAccessException::FileNoAccessException() : ZELUserException_20(false) {}
FileNoAccessException::FileNoAccessException(HeapInstance) : ZELUserException_20(true) {}
FileNoAccessException::FileNoAccessException(const FileNoAccessException& other)
    : ZELUserException_20(other), detail(other.detail) {}
FileNoAccessException& FileNoAccessException::operator=(const FileNoAccessException& other) = default;
FileNoAccessException::~FileNoAccessException() = default;

// Uses the tagged constructor, so throwit will delete this instance after copying it.
ZELException_20* FileNoAccessException::create() { return new FileNoAccessException(HeapInstance{}); }

ZELTypeCode_20_2 FileNoAccessException::getTypeCode() const { return typeCodeByName(kTypeName); }

void FileNoAccessException::throwit(const std::string& context) { throwUserException(*this, context); }

ZELUserException_20* FileNoAccessException::clone() const {
    auto* copy = new FileNoAccessException(*this);
    copy->copyData(*this);
    return copy;
}

// Given an IncompatiblePathsException, for example, this takes over the base data and leaves
// detail as it was.
void FileNoAccessException::copyData(const ZELException_20& other) {
    ZELUserException_20::copyData(other);
    copyDetail(*this, other);
}

IncompatiblePathsException::IncompatiblePathsException() : ZELUserException_20(false) {}
IncompatiblePathsException::IncompatiblePathsException(HeapInstance) : ZELUserException_20(true) {}
// The base constructor copies only its own part, so detail has to be named here; a field added to
// the class needs the same.
IncompatiblePathsException::IncompatiblePathsException(const IncompatiblePathsException& other)
    : ZELUserException_20(other), detail(other.detail) {}
IncompatiblePathsException& IncompatiblePathsException::operator=(const IncompatiblePathsException& other) = default;
IncompatiblePathsException::~IncompatiblePathsException() = default;

ZELException_20* IncompatiblePathsException::create() { return new IncompatiblePathsException(HeapInstance{}); }

ZELTypeCode_20_2 IncompatiblePathsException::getTypeCode() const { return typeCodeByName(kTypeName); }

void IncompatiblePathsException::throwit(const std::string& context) { throwUserException(*this, context); }

ZELUserException_20* IncompatiblePathsException::clone() const {
    auto* copy = new IncompatiblePathsException(*this);
    copy->copyData(*this);
    return copy;
}

// When other is this very object, the detail step is skipped.
void IncompatiblePathsException::copyData(const ZELException_20& other) {
    ZELUserException_20::copyData(other);
    copyDetail(*this, other);
}

}  // namespace Util::SystemUtils

namespace Framework::Reflection {

TypeCodeException::TypeCodeException() : ZELUserException_20(false) {}
TypeCodeException::TypeCodeException(HeapInstance) : ZELUserException_20(true) {}
TypeCodeException::TypeCodeException(const TypeCodeException& other)
    : ZELUserException_20(other), detail(other.detail) {}
TypeCodeException& TypeCodeException::operator=(const TypeCodeException& other) = default;
TypeCodeException::~TypeCodeException() = default;

ZELException_20* TypeCodeException::create() { return new TypeCodeException(HeapInstance{}); }

ZELTypeCode_20_2 TypeCodeException::getTypeCode() const { return typeCodeByName(kTypeName); }

void TypeCodeException::throwit(const std::string& context) { throwUserException(*this, context); }

// The result has the dynamic type TypeCodeException although the return type is the base, so its
// virtual functions still act for that class.
ZELUserException_20* TypeCodeException::clone() const {
    auto* copy = new TypeCodeException(*this);
    copy->copyData(*this);
    return copy;
}

void TypeCodeException::copyData(const ZELException_20& other) {
    ZELUserException_20::copyData(other);
    copyDetail(*this, other);
}

}  // namespace Framework::Reflection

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
