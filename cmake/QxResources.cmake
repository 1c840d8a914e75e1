# qx_resources(<target> <folder>)
#
# Builds a program's art into <target> as Qt resources: every
# <folder>/<TYPE>/<id>.png becomes ":/res/<TYPE>/<id>.png", which
# qxui::LoadResourcePicture(TYPE, id) reads. The pictures are made by
# <folder>/make_art.py and committed; the build never runs the script.
function(qx_resources target folder)
  file(GLOB files CONFIGURE_DEPENDS ${folder}/*/*.png)
  if(NOT files)
    return()
  endif()
  # The resource compiler is an imported target, seen only in the folders
  # that looked Qt up; look it up here so any module folder can call this.
  find_package(Qt6 REQUIRED COMPONENTS Core)
  qt_add_resources(${target} ${target}_art PREFIX /res BASE ${folder} FILES ${files})
endfunction()
