# Bettet Dateien als generierte Quelle in ein Ziel ein, damit das Programm zur
# Laufzeit keine Datei dafuer liest.
#
#   kadu_einbetten(<ziel> NAME <bezeichner> NAMENSRAUM <ns>
#                  [ORDNER <ordner>]            # alle Dateien darunter, Name = relativer Pfad
#                  [DATEIEN <name> <pfad> ...]) # einzelne Dateien unter festem Namen
#
# Erzeugt <ns>::dateien() -> std::span<const einbettung::Datei>, nach Namen sortiert.
# Die Bytes kommen ueber .incbin ins Objekt; die generierte Quelle traegt die
# SHA-256 jeder Datei, damit Compiler-Caches eine geaenderte Datei bemerken.
set(_KADU_EINBETTEN_SKRIPT "${CMAKE_CURRENT_LIST_DIR}/einbetten_erzeugen.cmake")

function(kadu_einbetten ziel)
  cmake_parse_arguments(PARSE_ARGV 1 E "" "NAME;NAMENSRAUM;ORDNER" "DATEIEN")
  if(NOT E_NAME OR NOT E_NAMENSRAUM)
    message(FATAL_ERROR "kadu_einbetten: NAME und NAMENSRAUM sind Pflicht")
  endif()
  set(namen "")
  set(pfade "")
  if(E_ORDNER)
    get_filename_component(ordner "${E_ORDNER}" ABSOLUTE)
    file(GLOB_RECURSE gefunden CONFIGURE_DEPENDS LIST_DIRECTORIES false "${ordner}/*")
    list(SORT gefunden)
    foreach(pfad IN LISTS gefunden)
      file(RELATIVE_PATH name "${ordner}" "${pfad}")
      list(APPEND namen "${name}")
      list(APPEND pfade "${pfad}")
    endforeach()
  endif()
  list(LENGTH E_DATEIEN anzahl)
  if(anzahl GREATER 0)
    math(EXPR letzter "${anzahl} - 1")
    foreach(i RANGE 0 ${letzter} 2)
      math(EXPR j "${i} + 1")
      list(GET E_DATEIEN ${i} name)
      list(GET E_DATEIEN ${j} pfad)
      get_filename_component(pfad "${pfad}" ABSOLUTE)
      list(APPEND namen "${name}")
      list(APPEND pfade "${pfad}")
    endforeach()
  endif()

  set(ausgabe "${CMAKE_CURRENT_BINARY_DIR}/${E_NAME}_generiert.cpp")
  set(liste "${CMAKE_CURRENT_BINARY_DIR}/${E_NAME}_liste.cmake")
  file(GENERATE OUTPUT "${liste}" CONTENT
    "set(NAMEN \"${namen}\")\nset(PFADE \"${pfade}\")\nset(NAMENSRAUM \"${E_NAMENSRAUM}\")\nset(BEZEICHNER \"${E_NAME}\")\n")
  add_custom_command(
    OUTPUT "${ausgabe}"
    COMMAND "${CMAKE_COMMAND}" -DLISTE=${liste} -DAUSGABE=${ausgabe} -P "${_KADU_EINBETTEN_SKRIPT}"
    DEPENDS ${pfade} "${liste}" "${_KADU_EINBETTEN_SKRIPT}"
    COMMENT "Bette ${E_NAME} ein"
    VERBATIM)
  set_source_files_properties("${ausgabe}" PROPERTIES OBJECT_DEPENDS "${pfade}")
  target_sources(${ziel} PRIVATE "${ausgabe}")
  target_link_libraries(${ziel} PUBLIC kadu_einbettung)
endfunction()
