# cmake -DLIST=resources.txt -DOUTPUT=resources.cpp [-DFORMAT=asm|rc] -P WriteResources.cmake
# asm (the default): writes a C++ file whose assembly takes in every listed file byte for
# byte (.incbin), behind the directory that platform::findResource reads: a count, then per
# resource its number, its offset from the directory and its size, all 64-bit words in one
# read-only section.
# rc: writes a resource script with one RCDATA resource per file, under its number.
cmake_minimum_required(VERSION 3.18)

file(STRINGS ${LIST} rows)
if(NOT FORMAT)
  set(FORMAT asm)
endif()
set(entries "")
set(rc_lines "")
set(blobs "")
set(count 0)
set(seen "")
foreach(row IN LISTS rows)
  string(REPLACE "\t" ";" fields "${row}")
  list(LENGTH fields field_count)
  if(field_count LESS 2)
    message(FATAL_ERROR "${LIST}: not \"number<TAB>path\": ${row}")
  endif()
  list(GET fields 0 id)
  list(GET fields 1 path)
  if(NOT id MATCHES "^[0-9]+$" OR id IN_LIST seen)
    message(FATAL_ERROR "${LIST}: a resource number must be a number and given once: ${row}")
  endif()
  list(APPEND seen ${id})
  if(NOT IS_ABSOLUTE "${path}")
    message(FATAL_ERROR "resource ${id}: not an absolute path: ${path}")
  endif()
  if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
    message(FATAL_ERROR "resource ${id}: the file is missing: ${path}")
  endif()
  # The assembler reads the name between double quotes (inside a raw string of the C++ file,
  # which only a quote can end): a quote or a backslash would be taken for something else.
  string(FIND "${path}" "\"" quote)
  string(FIND "${path}" "\\" backslash)
  if(NOT quote EQUAL -1 OR NOT backslash EQUAL -1)
    message(FATAL_ERROR "resource ${id}: a quote or backslash in the path: ${path}")
  endif()
  string(APPEND rc_lines "${id} RCDATA \"${path}\"\n")
  string(APPEND entries
    "    .quad ${id}, .Lresource${id} - lumo_resource_directory, .Lresource${id}_end - .Lresource${id}\n")
  string(APPEND blobs
    "    .balign 16\n.Lresource${id}:\n    .incbin \"${path}\"\n.Lresource${id}_end:\n")
  math(EXPR count "${count} + 1")
endforeach()

if(FORMAT STREQUAL "rc")
  file(WRITE ${OUTPUT}.part "// Generated from ${LIST}; do not edit.\n${rc_lines}")
else()
file(WRITE ${OUTPUT}.part
"// Generated from ${LIST}; do not edit.
asm(R\"(
    .pushsection .rodata.lumo_resources, \"a\", @progbits
    .balign 16
    .globl lumo_resource_directory
    .hidden lumo_resource_directory
lumo_resource_directory:
    .quad ${count}
${entries}${blobs}    .popsection
)\");
")
endif()
# Always a new file, so that the program is rebuilt whenever one of the files changed.
file(RENAME ${OUTPUT}.part ${OUTPUT})
