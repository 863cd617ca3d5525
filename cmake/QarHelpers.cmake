# Shared build settings and helpers of the project.

add_library(qar_options INTERFACE)
target_compile_features(qar_options INTERFACE cxx_std_20)
target_include_directories(qar_options INTERFACE ${PROJECT_SOURCE_DIR})
if(MSVC)
  target_compile_options(qar_options INTERFACE /W4)
else()
  target_compile_options(qar_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                         -Wno-missing-field-initializers)
endif()
if(QAR_WERROR AND NOT MSVC)
  target_compile_options(qar_options INTERFACE -Werror)
endif()
if(QAR_SANITIZE)
  target_compile_options(qar_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(qar_options INTERFACE -fsanitize=address,undefined)
endif()
if(WIN32)
  # Static runtime so the executables run on a bare Windows (and a bare Wine prefix).
  target_compile_definitions(qar_options INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
  target_link_options(qar_options INTERFACE -static -static-libgcc -static-libstdc++)
endif()

# qar_add_library(NAME DIR DEPS...): a static library of every source under DIR.
function(qar_add_library name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT sources)
    message(FATAL_ERROR "${dir}/ holds no sources for ${name}")
  endif()
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC qar_options ${ARGN})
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
