# Builds the web front end and turns its dist/ folder into GResource C source, listing the
# files as they are after the build (the bundle's hashed names change with every change).
#
#   cmake -DWEB_SCRIPT=<scripts/web.sh> -DDIST=<dist folder> -DOUT_C=<file.c> -DC_NAME=<name>
#         -DPREFIX=<resource prefix> -DCOMPILER=<glib-compile-resources> [-DBUILD_WEB=ON]
#         -P embed_web.cmake

if(BUILD_WEB)
  execute_process(COMMAND bash ${WEB_SCRIPT} --build-only RESULT_VARIABLE built)
  if(NOT built EQUAL 0)
    message(FATAL_ERROR "The web front end did not build (${WEB_SCRIPT} --build-only)")
  endif()
endif()
if(NOT EXISTS ${DIST}/index.html)
  message(FATAL_ERROR "${DIST} holds no index.html")
endif()

file(GLOB_RECURSE files RELATIVE ${DIST} ${DIST}/*)
list(SORT files)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"${PREFIX}\">\n")
foreach(file ${files})
  string(REPLACE "&" "&amp;" escaped "${file}")
  string(REPLACE "<" "&lt;" escaped "${escaped}")
  set(xml "${xml}    <file>${escaped}</file>\n")
endforeach()
set(xml "${xml}  </gresource>\n</gresources>\n")
get_filename_component(out_dir ${OUT_C} DIRECTORY)
set(xml_file ${out_dir}/${C_NAME}.gresource.xml)
file(WRITE ${xml_file} "${xml}")

execute_process(
  COMMAND ${COMPILER} --generate-source --manual-register --c-name ${C_NAME} --sourcedir ${DIST}
          --target ${OUT_C}.tmp ${xml_file}
  RESULT_VARIABLE compiled)
if(NOT compiled EQUAL 0)
  message(FATAL_ERROR "glib-compile-resources failed on ${xml_file}")
endif()
file(RENAME ${OUT_C}.tmp ${OUT_C})
