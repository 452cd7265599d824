# The JSON library's header ends with two literal operators, `_json` and
# `_json_pointer`.  Their bodies call the library's parser, so g++
# instantiates the whole parser at the end of every file that includes the
# header, whether the file uses it or not: with the precompiled header that
# was about 2 of an empty file's 3.5 compile seconds, paid by every file of
# the program and its tests.  No file uses the literals (the parse goes
# through common/json).  So every target that links the library includes a
# copy of the installed header without them, derived from it here at
# configure time; the rest of the library is included from where it is
# installed.  A header that does not read as expected is used as installed.
get_target_property(json_include_dirs nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
find_file(TOVRIN_JSON_INSTALLED_HEADER nlohmann/json.hpp PATHS ${json_include_dirs} NO_DEFAULT_PATH NO_CACHE)
if(TOVRIN_JSON_INSTALLED_HEADER)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TOVRIN_JSON_INSTALLED_HEADER}")
  file(READ "${TOVRIN_JSON_INSTALLED_HEADER}" json_header)
  set(literals_begin "inline namespace literals\n{\n")
  set(literals_end "}  // namespace literals\n")
  set(global_literals "#if JSON_USE_GLOBAL_UDLS\n    using nlohmann::literals::json_literals::operator \"\" _json;")
  string(FIND "${json_header}" "${literals_begin}" begin)
  string(FIND "${json_header}" "${literals_end}" end)
  string(FIND "${json_header}" "${global_literals}" global)
  if(begin GREATER 0 AND end GREATER begin AND global GREATER end)
    string(LENGTH "${literals_end}" end_length)
    math(EXPR after "${end} + ${end_length}")
    string(SUBSTRING "${json_header}" 0 ${begin} before_literals)
    string(SUBSTRING "${json_header}" ${after} -1 after_literals)
    # The using-declarations of the global literals name the removed
    # operators; they are left out the same way (`#if 0`).
    string(REPLACE "${global_literals}" "#if 0\n    using nlohmann::literals::json_literals::operator \"\" _json;"
           after_literals "${after_literals}")
    set(json_header_folder "${CMAKE_BINARY_DIR}/json-header")
    file(MAKE_DIRECTORY "${json_header_folder}/nlohmann")
    file(WRITE "${json_header_folder}/json.hpp.new"
         "// Made by cmake/json_header.cmake from ${TOVRIN_JSON_INSTALLED_HEADER}\n"
         "// without its literal operators.\n"
         "${before_literals}${after_literals}")
    file(COPY_FILE "${json_header_folder}/json.hpp.new" "${json_header_folder}/nlohmann/json.hpp" ONLY_IF_DIFFERENT)
    file(REMOVE "${json_header_folder}/json.hpp.new")
    set_property(TARGET nlohmann_json::nlohmann_json PROPERTY INTERFACE_INCLUDE_DIRECTORIES
                 "${json_header_folder};${json_include_dirs}")
    set_property(TARGET nlohmann_json::nlohmann_json PROPERTY INTERFACE_SYSTEM_INCLUDE_DIRECTORIES
                 "${json_header_folder}")
  else()
    message(STATUS "The JSON library's header does not end as expected; it is used as installed")
  endif()
endif()
