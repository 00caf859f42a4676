# `cmake --install`: the program in a folder of its own with the data it reads beside itself
# (the code looks for them below the executable's folder):
#   resources/ocr_runtime_manifest.json        what the release carries for OCR
#   resources/qt/translations/qtbase_fr.qm     the French catalogue of the Qt it was built with
#   assets/google_credentials_editor.json      the product's Google OAuth client
#   libreoffice_install_manifest.json          macOS: the LibreOffice disk images it may install
#   certificates/cacert.pem and its manifest   Windows: the download service's CA bundle
# On Linux the folder is lib/zorva_juvane, with bin/zorva_juvane a link to the program. No CA
# bundle is installed there: the IMAP client would trust that bundle alone, so the system store
# (where a firm adds its own authority) stays the trust store.

include(GNUInstallDirs)

if(WIN32 OR APPLE)
  set(ZORVA_PROGRAM_DIR ".")
else()
  set(ZORVA_PROGRAM_DIR "${CMAKE_INSTALL_LIBDIR}/zorva_juvane")
endif()

set(ZORVA_OCR_RUNTIME_MANIFEST "${PROJECT_SOURCE_DIR}/app/resources/ocr_runtime_manifest.json"
  CACHE FILEPATH "OCR runtime manifest installed beside the program")
set(ZORVA_LIBREOFFICE_MAC_MANIFEST "" CACHE FILEPATH
  "macOS: the pinned LibreOffice disk image manifest installed beside the program")
set(ZORVA_CA_BUNDLE "" CACHE FILEPATH "Windows: the PEM CA bundle installed as certificates/cacert.pem")

install(TARGETS zorva_juvane RUNTIME DESTINATION "${ZORVA_PROGRAM_DIR}")
install(FILES "${ZORVA_OCR_RUNTIME_MANIFEST}" RENAME ocr_runtime_manifest.json
  DESTINATION "${ZORVA_PROGRAM_DIR}/resources")
install(FILES "${PROJECT_BINARY_DIR}/app/assets/google_credentials_editor.json"
  DESTINATION "${ZORVA_PROGRAM_DIR}/assets")

set(ZORVA_QTBASE_FR_QM "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_TRANSLATIONS}/qtbase_fr.qm")
if(EXISTS "${ZORVA_QTBASE_FR_QM}")
  install(FILES "${ZORVA_QTBASE_FR_QM}" DESTINATION "${ZORVA_PROGRAM_DIR}/resources/qt/translations")
else()
  message(WARNING "qtbase_fr.qm not found in ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_TRANSLATIONS}: "
                  "the installed program shows Qt's own texts in English")
endif()

if(APPLE)
  if(ZORVA_LIBREOFFICE_MAC_MANIFEST)
    install(FILES "${ZORVA_LIBREOFFICE_MAC_MANIFEST}" RENAME libreoffice_install_manifest.json
      DESTINATION "${ZORVA_PROGRAM_DIR}")
  else()
    message(WARNING "ZORVA_LIBREOFFICE_MAC_MANIFEST is not set: the installed program cannot install LibreOffice")
  endif()
endif()

if(WIN32)
  if(ZORVA_CA_BUNDLE)
    # The manifest pins the bundle's digest, so that a changed bundle is refused.
    file(SHA256 "${ZORVA_CA_BUNDLE}" ZORVA_CA_BUNDLE_SHA256)
    set(manifest "${PROJECT_BINARY_DIR}/certificates/certificate_bundle_manifest.json")
    file(WRITE "${manifest}" "{\"sha256\": \"${ZORVA_CA_BUNDLE_SHA256}\"}\n")
    install(FILES "${ZORVA_CA_BUNDLE}" RENAME cacert.pem DESTINATION "${ZORVA_PROGRAM_DIR}/certificates")
    install(FILES "${manifest}" DESTINATION "${ZORVA_PROGRAM_DIR}/certificates")
  else()
    message(WARNING "ZORVA_CA_BUNDLE is not set: the installed program's downloads stop with "
                    "\"Échec du téléchargement.\"")
  endif()
endif()

if(NOT (WIN32 OR APPLE))
  file(RELATIVE_PATH ZORVA_PROGRAM_LINK "/${CMAKE_INSTALL_BINDIR}" "/${ZORVA_PROGRAM_DIR}/zorva_juvane")
  install(CODE "
    set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zorva_juvane\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(CREATE_LINK \"${ZORVA_PROGRAM_LINK}\" \"\${link}\" SYMBOLIC)
    message(STATUS \"Installing: \${link}\")")
endif()
