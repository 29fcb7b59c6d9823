# The libraries the build finds, the same names on Linux and in the Windows cross-build.
#
# dabwright_gl          the GL library a plug-in draws with (libOpenGL / opengl32)
# dabwright_gl_context  what the runtime makes its offscreen context with (EGL / WGL's gdi32)

add_library(dabwright_gl INTERFACE)
add_library(dabwright_gl_context INTERFACE)
if(WIN32)
  # opengl32 carries GL 1.1 and WGL; newer entry points come through wglGetProcAddress.
  find_package(OpenGL REQUIRED)
  target_link_libraries(dabwright_gl INTERFACE OpenGL::GL)
  target_link_libraries(dabwright_gl_context INTERFACE OpenGL::GL gdi32 user32)
else()
  find_package(OpenGL REQUIRED COMPONENTS OpenGL EGL)
  target_link_libraries(dabwright_gl INTERFACE OpenGL::OpenGL)
  target_link_libraries(dabwright_gl_context INTERFACE OpenGL::EGL OpenGL::OpenGL)
endif()

find_package(CLI11 REQUIRED)
# The stand-in's thread team (standin/scene/parallel.*) runs on std::thread.
find_package(Threads REQUIRED)
find_path(STB_INCLUDE_DIR stb/stb_image_write.h REQUIRED)


# dabwright_program: what every program of ours carries. On Windows, a manifest making UTF-8 the
# code page, so that arguments and file names outside the local code page (сетка.obj) arrive intact.
add_library(dabwright_program INTERFACE)
if(WIN32)
  enable_language(RC)
  set(rc ${CMAKE_BINARY_DIR}/generated/utf8_code_page.rc)
  file(WRITE ${rc}.in "1 24 \"${CMAKE_CURRENT_LIST_DIR}/utf8_code_page.manifest\"\n")
  configure_file(${rc}.in ${rc} COPYONLY)
  target_sources(dabwright_program INTERFACE $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:${rc}>)
endif()
