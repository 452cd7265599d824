# tovrin_compile_in_batches(<target> <root> <output> <stem> <size> <file>...)
#
# Compiles the given files of <target> in batches instead of one by one:
# each batch is one generated unit, <output>/<folder>/<stem>_<n>.cpp, that
# includes up to <size> files of one folder, in name order.  The JSON and
# standard library templates that every file instantiates are then compiled
# once per batch instead of once per file.  The files are named relative to
# <root>, a folder on the target's include path, and a batch holds only
# include lines by those names, never an absolute path, so the compiler
# cache serves it to a clone in any other folder.  A batch is rewritten
# only when its list changes (file(CONFIGURE) leaves a file of the same
# content alone), so a new configure recompiles nothing; an edited file
# rebuilds its own batch only, a new file also those after it in its
# folder.  The files of one folder share a unit with their neighbours, so
# none of them defines a file-local name or macro that another file of its
# folder defines too.  Called by the top CMakeLists.txt (the sanitized
# tree's libraries) and tests/CMakeLists.txt (the test programs).
function(tovrin_compile_in_batches target root output stem size)
  set(files ${ARGN})
  list(SORT files)
  set(folders)
  foreach(file ${files})
    # Listed only so that it shows among the target's sources.
    target_sources(${target} PRIVATE "${root}/${file}")
    set_source_files_properties("${root}/${file}" PROPERTIES HEADER_FILE_ONLY ON)
    get_filename_component(folder "${file}" DIRECTORY)
    string(REPLACE "/" "__" key "folder__${folder}")
    if(NOT folder IN_LIST folders)
      list(APPEND folders "${folder}")
    endif()
    list(APPEND batch_files_${key} "${file}")
  endforeach()
  foreach(folder ${folders})
    string(REPLACE "/" "__" key "folder__${folder}")
    set(folder_files ${batch_files_${key}})
    list(LENGTH folder_files count)
    set(number 0)
    set(start 0)
    while(start LESS count)
      math(EXPR number "${number} + 1")
      set(content "// The files of one batch (cmake/batched_units.cmake), compiled as one unit.\n")
      math(EXPR end "${start} + ${size}")
      while(start LESS end AND start LESS count)
        list(GET folder_files ${start} file)
        string(APPEND content "#include \"${file}\"\n")
        math(EXPR start "${start} + 1")
      endwhile()
      set(batch "${output}/${folder}/${stem}_${number}.cpp")
      file(CONFIGURE OUTPUT "${batch}" CONTENT "${content}" @ONLY)
      target_sources(${target} PRIVATE "${batch}")
    endwhile()
  endforeach()
endfunction()
