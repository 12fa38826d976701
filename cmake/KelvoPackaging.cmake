# The Debian package: kelvo and kelvo-server with their resources, the desktop entry and the
# icons, as `cmake --install` lays them out under /usr.
#
# dpkg-shlibdeps finds the libraries the two programs link. What Qt loads at run time as
# plug-ins it cannot see; on Debian 12 these come from:
#   libqt6sql6-sqlite   the QSQLITE driver (the offline message database): named here
#   libqt6gui6          the xcb platform plug-in and the GIF reader (smilies): linked anyway
#   libqt6multimedia6   the multimedia back-end plug-ins (event sounds): linked anyway
# fontconfig-config, which libqt6gui6 pulls in, brings a font. scripts/package --check installs
# the package into a fresh Debian 12 tree and starts both programs there.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvo)
set(CPACK_PACKAGE_VENDOR "Kelvo")
set(CPACK_PACKAGE_CONTACT "Kelvo developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "instant messenger client and its companion server")
set(CPACK_PACKAGE_DESCRIPTION
    "Kelvo is a desktop instant messenger: a buddy list that follows who is online, private
messages with fonts and smilies, conference rooms with invitations, and messages kept
for you while you were away. kelvo-server is the small IM server it talks to, for a
team or a family on one machine.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY kelvo)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite")
# The saved password needs a keyring; without one Kelvo simply does not remember it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager")

include(CPack)
