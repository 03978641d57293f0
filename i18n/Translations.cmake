# The interface translations. Each i18n/halvora_<language>.ts is compiled by lrelease during the
# normal build and embedded in halvora_app as :/i18n/halvora_<language>.qm, which the program
# loads at start-up (app/Translations.h). After texts change in the sources, refresh the
# catalogues with `cmake --build <build dir> --target update_translations` and translate what
# lupdate marked unfinished; the i18n tests fail until every entry is finished.
set(HALVORA_TRANSLATION_FILES ${PROJECT_SOURCE_DIR}/i18n/halvora_pl.ts)
# Every folder of src/ (the panel, the shell, the controller's messages and whatever joins them),
# and the names from Qt-free tables that i18n/ marks for lupdate.
file(GLOB_RECURSE halvora_translated_sources CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/src/*.cpp ${PROJECT_SOURCE_DIR}/src/*.h ${PROJECT_SOURCE_DIR}/src/*.qml
  ${PROJECT_SOURCE_DIR}/i18n/*.cpp)
qt_add_translations(halvora_app
  TS_FILES ${HALVORA_TRANSLATION_FILES}
  SOURCES ${halvora_translated_sources}
  # Our own headers only: following the system's and Qt's headers makes lupdate take minutes.
  INCLUDE_DIRECTORIES ${PROJECT_SOURCE_DIR}/src
  RESOURCE_PREFIX /i18n
  # No line numbers: they would change the catalogue whenever anyone edits a source file.
  LUPDATE_OPTIONS -locations none -no-obsolete)
