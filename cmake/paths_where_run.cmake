# Paths as the built programs see them where they run. A cross build for Windows runs under
# Wine, which reaches the build machine's /x/y as Z:\x\y; elsewhere paths stay as they are.

function(path_where_run out path)
  if(CMAKE_CROSSCOMPILING AND WIN32)
    string(REPLACE "/" "\\" path "Z:${path}")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# The path of the built program `target`, as a generator expression where it needs one.
function(program_where_run out target)
  if(CMAKE_CROSSCOMPILING AND WIN32)
    get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
    if(NOT dir)
      get_target_property(dir ${target} BINARY_DIR)
    endif()
    path_where_run(dir "${dir}")
    set(${out} "${dir}\\$<TARGET_FILE_NAME:${target}>" PARENT_SCOPE)
  else()
    set(${out} "$<TARGET_FILE:${target}>" PARENT_SCOPE)
  endif()
endfunction()
