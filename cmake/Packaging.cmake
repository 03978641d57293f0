# The Debian package, made by CPack's DEB generator from the same install rules as
# `cmake --install`: `cmake --build --preset default --target package` writes
# build/default/halvora_<version>_<arch>.deb. Library dependencies come from dpkg-shlibdeps;
# the QML modules and plugins the program loads at run time, which no linker sees, are listed here.
include(GNUInstallDirs)

set(halvora_packaging_dir ${CMAKE_CURRENT_BINARY_DIR}/packaging)

# Manual pages and the Debian changelog are installed compressed, as Debian policy asks, without
# a time stamp in the gzip header so that every build gives the same bytes.
find_program(HALVORA_GZIP gzip REQUIRED)
function(halvora_gzipped_file template output_name destination)
  configure_file(${template} ${halvora_packaging_dir}/${output_name} @ONLY)
  add_custom_command(OUTPUT ${halvora_packaging_dir}/${output_name}.gz
    COMMAND ${HALVORA_GZIP} -9nkf ${halvora_packaging_dir}/${output_name}
    DEPENDS ${halvora_packaging_dir}/${output_name}
    VERBATIM)
  install(FILES ${halvora_packaging_dir}/${output_name}.gz DESTINATION ${destination})
  set_property(GLOBAL APPEND PROPERTY HALVORA_GZIPPED_FILES ${halvora_packaging_dir}/${output_name}.gz)
endfunction()

halvora_gzipped_file(${PROJECT_SOURCE_DIR}/resources/man/halvora.1 halvora.1 ${CMAKE_INSTALL_MANDIR}/man1)
halvora_gzipped_file(${PROJECT_SOURCE_DIR}/resources/man/halvora-ctl.1 halvora-ctl.1 ${CMAKE_INSTALL_MANDIR}/man1)
# Debian's documentation folder is named after the package, not the project.
set(halvora_docdir ${CMAKE_INSTALL_DATADIR}/doc/halvora)
halvora_gzipped_file(${PROJECT_SOURCE_DIR}/resources/debian/changelog changelog ${halvora_docdir})
get_property(halvora_gzipped GLOBAL PROPERTY HALVORA_GZIPPED_FILES)
add_custom_target(halvora_compressed_docs ALL DEPENDS ${halvora_gzipped})

configure_file(${PROJECT_SOURCE_DIR}/resources/com.halvora.Halvora.metainfo.xml
  ${halvora_packaging_dir}/com.halvora.Halvora.metainfo.xml @ONLY)
install(FILES ${halvora_packaging_dir}/com.halvora.Halvora.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/resources/debian/copyright DESTINATION ${halvora_docdir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME halvora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The Halvora developers <packages@halvora.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "per-application volume mixer, equalizer and recorder for the tray")
# The extended description; CPack puts the summary above it and indents each line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Halvora lists every application that plays sound in a compact panel
opened from the tray icon. For each one it sets the volume (with boost
above 100 % behind a -1 dBFS limiter), mutes it, sends it to an output
device, applies a ten-band equalizer with presets and records it to a WAV
file. While a call application uses the microphone, the others are
lowered. halvora-ctl changes the running mixer from a terminal or a
keyboard shortcut.

Halvora runs on the PipeWire sound server.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# Loaded by the QML engine and Qt's plugin loader, so dpkg-shlibdeps cannot find them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-templates, qml6-module-qtquick-window, qml6-module-qtquick-layouts, qml6-module-qtquick-shapes, qml6-module-qtquick-dialogs, qml6-module-qtqml-workerscript, qml6-module-qt-labs-folderlistmodel, libqt6svg6")
# The sound server it runs on; without one it still starts, on the simulated audio system.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pipewire, wireplumber")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "fonts-inter")
# Only what `install()` names: the tests and benchmarks are never installed.
include(CPack)
