# Shared build settings and helpers of the project.

# Installed as Qar::options with the library: what a program that links it needs (the language,
# the include root, the sanitizers' run time). The warnings are the project's own and stay in
# the build tree.
add_library(qar_options INTERFACE)
target_compile_features(qar_options INTERFACE cxx_std_20)
target_include_directories(qar_options INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                                                 $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/qar>)
if(MSVC)
  set(qar_build_options /W4)
else()
  set(qar_build_options -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wno-missing-field-initializers)
endif()
if(QAR_WERROR AND NOT MSVC)
  list(APPEND qar_build_options -Werror)
endif()
if(QAR_SANITIZE)
  list(APPEND qar_build_options -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
endif()
target_compile_options(qar_options INTERFACE "$<BUILD_INTERFACE:${qar_build_options}>")
if(QAR_SANITIZE)
  target_link_options(qar_options INTERFACE -fsanitize=address,undefined)
endif()
if(WIN32)
  # Static runtime so the executables run on a bare Windows (and a bare Wine prefix).
  target_compile_definitions(qar_options INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
  target_link_options(qar_options INTERFACE -static -static-libgcc -static-libstdc++)
endif()

# Compiling for size, each function and datum in a section of its own; the library neither
# throws nor asks for types at run time, so it needs no unwinding tables nor type records.
# QAR_BUILT_FOR_SIZE leaves out what only bulk work needs (the folding CRC).
if(MSVC)
  set(qar_size_options /O1 /Gy /Gw /DQAR_BUILT_FOR_SIZE)
else()
  set(qar_size_options -Os -ffunction-sections -fdata-sections -fno-exceptions -fno-rtti -DQAR_BUILT_FOR_SIZE)
endif()
# The size-compiled copies are also optimised across their sources when the program is linked,
# which takes a sixth of the stub (inlining across files, and the code and data that no longer
# has a caller then). GCC 12 for MinGW stops with an internal error in its parallel link-time
# partitions on this code; one partition builds.
include(CheckIPOSupported)
check_ipo_supported(RESULT qar_size_ipo LANGUAGES CXX)
if(qar_size_ipo AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(qar_size_ipo_link_options -flto-partition=one)
endif()
# MinGW's own printf family is some 30 KB. A program built for size formats with the system C
# library's instead: the C++ library turns MinGW's on for every source, so its two entry points
# are bound to the system's at link time. Such a program keeps to the forms both know: no "ll",
# "z" or "%ls", and no floating point, whose rounding differs.
if(MINGW)
  set(qar_size_link_options LINKER:--defsym=__mingw_vsnprintf=__ms_vsnprintf
      LINKER:--defsym=__mingw_vsnwprintf=__ms_vsnwprintf LINKER:--undefined=__ms_vsnprintf
      LINKER:--undefined=__ms_vsnwprintf)
endif()
list(APPEND qar_size_link_options ${qar_size_ipo_link_options})

# qar_add_library(NAME DIR DEPS...): a static library of every source under DIR.
function(qar_add_library name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT sources)
    message(FATAL_ERROR "${dir}/ holds no sources for ${name}")
  endif()
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC qar_options ${ARGN})
endfunction()

# qar_size_copy(TARGET): a copy of the static library TARGET, and of the project's libraries it
# links, named TARGET_size: compiled for size, each function and datum in a section of its own
# so that a program linked with --gc-sections keeps only what it calls. The installer stub is
# built from these; the tools and the tests keep the libraries compiled for speed.
function(qar_size_copy target)
  if(TARGET ${target}_size)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(links ${target} LINK_LIBRARIES)
  set(copied_links)
  foreach(link IN LISTS links)
    if(TARGET ${link} AND link MATCHES "^qar_")
      get_target_property(type ${link} TYPE)
      if(type STREQUAL "STATIC_LIBRARY")
        qar_size_copy(${link})
        set(link ${link}_size)
      endif()
    endif()
    list(APPEND copied_links ${link})
  endforeach()
  add_library(${target}_size STATIC EXCLUDE_FROM_ALL ${sources})
  target_link_libraries(${target}_size PUBLIC ${copied_links})
  get_target_property(link_options ${target} INTERFACE_LINK_OPTIONS)
  if(link_options)
    target_link_options(${target}_size INTERFACE ${link_options})
  endif()
  target_compile_options(${target}_size PRIVATE ${qar_size_options})
  set_target_properties(${target}_size PROPERTIES INTERPROCEDURAL_OPTIMIZATION ${qar_size_ipo})
endfunction()

# qar_add_test(NAME DIR LIBS...): one GoogleTest executable of every source under tests/DIR.
# Natively each test case is a ctest test; in the Windows build the whole executable is one
# ctest test run under Wine (discovery under Wine would start Wine once per case).
function(qar_add_test name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${dir}/*.cpp)
  if(NOT sources)
    message(FATAL_ERROR "tests/${dir}/ holds no test sources for ${name}")
  endif()
  add_executable(${name} ${sources} ${PROJECT_SOURCE_DIR}/tests/support/TestMain.cpp)
  target_link_libraries(${name} PRIVATE ${ARGN} qar_test_support)
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "QAR_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data")
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                         PROPERTIES ENVIRONMENT "QAR_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data")
  endif()
endfunction()
