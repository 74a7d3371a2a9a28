# platform_embed_resources(TARGET target LIST file DEPENDS dep...)
# Builds files into the program `target`, each under its number, for platform::findResource.
# LIST is a text file (it may be generated with file(GENERATE)) with one resource a line: the
# number, a tab, the absolute path of the file; a further tab and anything after it is left
# for the caller. DEPENDS names the targets and files that make those files. A listed file
# that does not exist when the program is built stops the build.
# On Windows the files become the program's RCDATA resources (a generated .rc file that the
# resource compiler builds in); elsewhere one read-only section that assembly takes them into.
function(platform_embed_resources)
  cmake_parse_arguments(R "" "TARGET;LIST" "DEPENDS" ${ARGN})
  if(WIN32)
    set(generated ${CMAKE_CURRENT_BINARY_DIR}/${R_TARGET}_resources.rc)
    set(format rc)
  else()
    set(generated ${CMAKE_CURRENT_BINARY_DIR}/${R_TARGET}_resources.cpp)
    set(format asm)
  endif()
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/WriteResources.cmake)
  add_custom_command(OUTPUT ${generated}
    COMMAND ${CMAKE_COMMAND} -DLIST=${R_LIST} -DOUTPUT=${generated} -DFORMAT=${format}
            -P ${script}
    DEPENDS ${R_LIST} ${script} ${R_DEPENDS}
    COMMENT "Building the resources of ${R_TARGET} into it"
    VERBATIM)
  target_sources(${R_TARGET} PRIVATE ${generated})
endfunction()
