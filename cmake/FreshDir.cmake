# Empties a test working folder: cmake -DDIR=<dir> -P FreshDir.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT DIR)
    message(FATAL_ERROR "FreshDir.cmake: DIR is not set")
endif()
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")
