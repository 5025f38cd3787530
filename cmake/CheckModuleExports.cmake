# Checks the component module's contract with its host: it exports exactly the three entry points, finds the
# kernel beside it, and needs no library but the kernel, the C and C++ runtimes, ICU, TBB and sanitizer runtimes.
# Usage: cmake -DMODULE=<file> -DNM=<nm> -DREADELF=<readelf> -P CheckModuleExports.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var MODULE NM READELF)
    if(NOT ${var})
        message(FATAL_ERROR "CheckModuleExports.cmake: ${var} is not set")
    endif()
endforeach()
if(NOT EXISTS "${MODULE}")
    message(FATAL_ERROR "module not found: ${MODULE}")
endif()

set(expected ZEL_Comp_Info ZEL_Comp_Init ZEL_Get_ServiceVersionTable)
set(failures "")

execute_process(COMMAND "${NM}" -D --defined-only "${MODULE}"
                OUTPUT_VARIABLE nm_out ERROR_VARIABLE nm_err RESULT_VARIABLE nm_rc)
if(NOT nm_rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${MODULE}: ${nm_err}")
endif()
string(REPLACE "\n" ";" nm_lines "${nm_out}")
set(exported "")
foreach(line IN LISTS nm_lines)
    # "<address> <type> <name>[@version]"
    if(line MATCHES "^[0-9a-fA-F]*[ \t]+[A-Za-z][ \t]+([^ \t@]+)")
        list(APPEND exported "${CMAKE_MATCH_1}")
    endif()
endforeach()
list(REMOVE_DUPLICATES exported)
list(SORT exported)

set(extra ${exported})
list(REMOVE_ITEM extra ${expected})
set(missing ${expected})
if(exported)
    list(REMOVE_ITEM missing ${exported})
endif()
if(extra)
    list(JOIN extra ", " text)
    list(APPEND failures "exports symbols beyond the entry points: ${text}")
endif()
if(missing)
    list(JOIN missing ", " text)
    list(APPEND failures "does not export: ${text}")
endif()

execute_process(COMMAND "${READELF}" -d "${MODULE}"
                OUTPUT_VARIABLE elf_out ERROR_VARIABLE elf_err RESULT_VARIABLE elf_rc)
if(NOT elf_rc EQUAL 0)
    message(FATAL_ERROR "${READELF} failed on ${MODULE}: ${elf_err}")
endif()
string(REPLACE "\n" ";" elf_lines "${elf_out}")
set(allowed
    "^libZELKernelUtil_20_2\\.so$"
    "^libstdc\\+\\+\\.so\\.[0-9]+$" "^libm\\.so\\.[0-9]+$" "^libgcc_s\\.so\\.[0-9]+$" "^libc\\.so\\.[0-9]+$"
    "^ld-linux-x86-64\\.so\\.[0-9]+$"
    "^libicu(uc|i18n|io|data)\\.so\\.[0-9]+$"
    "^libtbb\\.so\\.[0-9]+$"
    "^lib(asan|ubsan)\\.so\\.[0-9]+$")
set(runpath "")
foreach(line IN LISTS elf_lines)
    if(line MATCHES "\\(NEEDED\\)[^[]*\\[([^]]+)\\]")
        set(lib "${CMAKE_MATCH_1}")
        set(ok FALSE)
        foreach(pattern IN LISTS allowed)
            if(lib MATCHES "${pattern}")
                set(ok TRUE)
            endif()
        endforeach()
        if(NOT ok)
            list(APPEND failures "needs a library it must not: ${lib}")
        endif()
    elseif(line MATCHES "\\((RUNPATH|RPATH)\\)[^[]*\\[([^]]*)\\]")
        set(runpath "${CMAKE_MATCH_2}")
    endif()
endforeach()
string(REPLACE ":" ";" runpath_entries "${runpath}")
if(NOT "$ORIGIN" IN_LIST runpath_entries)
    list(APPEND failures "has no $ORIGIN in its RUNPATH (\"${runpath}\"), so it would not find the kernel beside it")
endif()

if(failures)
    list(JOIN failures "\n  " text)
    message(FATAL_ERROR "${MODULE}:\n  ${text}")
endif()
list(JOIN exported ", " text)
message(STATUS "${MODULE}: exports ${text}; RUNPATH ${runpath}")
