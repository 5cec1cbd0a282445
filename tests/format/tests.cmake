# The source's style: every C and C++ file as the tree's .clang-format formats it, and a proof
# that the check fails on a file out of style.
find_program(GOP_CLANG_FORMAT NAMES clang-format clang-format-14)
if(NOT GOP_CLANG_FORMAT)
  message(WARNING "clang-format not found: the style check fails (scripts/setup installs it)")
  set(GOP_CLANG_FORMAT clang-format)
endif()
add_test(NAME source_format COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_format.sh
                                    ${GOP_CLANG_FORMAT} ${CMAKE_SOURCE_DIR})
add_test(NAME source_format_check_names_a_planted_file
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_format.sh ${GOP_CLANG_FORMAT} --self-test)
set_tests_properties(source_format source_format_check_names_a_planted_file PROPERTIES TIMEOUT 300)
