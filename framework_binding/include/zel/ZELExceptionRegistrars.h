// Registration of the user exception creators with the kernel. Each source module of the component that
// declares the types adds one line,
//     ZEL_REGISTER_USER_EXCEPTIONS(kestrunService, ZEL::UserExceptions::CommonThenTypeCode);
// which registers one creator per type, in the module's order, while the component is loaded, and withdraws
// each once, in reverse order, when it is unloaded.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "zel/ZELException.h"
#include "zel/ZELUserExceptions.h"

namespace ZEL::UserExceptions {

struct Registration {
    std::string_view typeName;
    ZELException_20::Creator creator;
};

template <class T>
constexpr Registration registrationOf() {
    return {T::kTypeName, &T::create};
}

/// The orders of the module kinds: the three common types, the three then the type-code exception, or the
/// type-code exception then the three.
inline constexpr std::array<Registration, 3> CommonThree = {
    registrationOf<Util::SystemUtils::FileNoAccessException>(),
    registrationOf<Util::SystemUtils::IncompatiblePathsException>(),
    registrationOf<EOM::DependencyManagerException>()};
inline constexpr std::array<Registration, 4> CommonThenTypeCode = {
    CommonThree[0], CommonThree[1], CommonThree[2],
    registrationOf<Framework::Reflection::TypeCodeException>()};
inline constexpr std::array<Registration, 4> TypeCodeThenCommon = {
    registrationOf<Framework::Reflection::TypeCodeException>(), CommonThree[0], CommonThree[1],
    CommonThree[2]};

/// The kernel's creator registry.
struct KernelCreatorRegistry {
    static void add(const Registration& registration) {
        ZELException_20::registerCreator(std::string(registration.typeName), registration.creator);
    }
    static void remove(const Registration& registration) {
        ZELException_20::unregisterCreator(std::string(registration.typeName), registration.creator);
    }
};

/// One type's registration for the registrar's lifetime. The destructor is noexcept: a withdrawal that
/// raises at unload ends the process.
template <class Registry = KernelCreatorRegistry>
class TypeRegistrar {
public:
    explicit TypeRegistrar(const Registration& registration) : registration_(registration) {
        Registry::add(registration_);
    }
    TypeRegistrar(const TypeRegistrar&) = delete;
    TypeRegistrar& operator=(const TypeRegistrar&) = delete;
    ~TypeRegistrar() noexcept { Registry::remove(registration_); }

private:
    Registration registration_;
};

/// A module's registrars, one per type. Array elements are constructed in index order and destroyed in the
/// reverse order, which is the order of registration and of withdrawal; a registration that raises
/// withdraws the ones made before it.
template <std::size_t N, class Registry = KernelCreatorRegistry>
class ModuleRegistrar {
public:
    explicit ModuleRegistrar(const std::array<Registration, N>& order)
        : ModuleRegistrar(order, std::make_index_sequence<N>{}) {}
    ModuleRegistrar(const ModuleRegistrar&) = delete;
    ModuleRegistrar& operator=(const ModuleRegistrar&) = delete;

private:
    template <std::size_t... I>
    ModuleRegistrar(const std::array<Registration, N>& order, std::index_sequence<I...> /*indexes*/)
        : registrars_{TypeRegistrar<Registry>(order[I])...} {}

    TypeRegistrar<Registry> registrars_[N];
};

}  // namespace ZEL::UserExceptions

/// The module's registrars as a static object of the including source file; used once per module at
/// namespace scope.
#define ZEL_REGISTER_USER_EXCEPTIONS(module, order)                                         \
    namespace {                                                                             \
    const ::ZEL::UserExceptions::ModuleRegistrar zelUserExceptionRegistrar_##module{order}; \
    }                                                                                       \
    static_assert(true, "ZEL_REGISTER_USER_EXCEPTIONS needs a semicolon")
