# The Debian package, built by CPack (`scripts/package`): kelvoro_<version>_amd64.deb
# for /usr, with the libraries' packages worked out by dpkg-shlibdeps and what
# the program needs beyond them named here.
set(KELVORO_PACKAGE_MAINTAINER "Kelvoro team <kelvoro@example.org>"
  CACHE STRING "Maintainer named in the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvoro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KELVORO_PACKAGE_MAINTAINER})
# Installed as into /usr under DESTDIR, so that the desktop entry names the
# launcher's real path, /usr/bin/kelvoro-launcher.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KELVORO_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# Beyond the linked libraries: the faces the window fonts are replaced by
# (platform/fonts.cpp), Qt's own Japanese texts (standard buttons of the
# message boxes), and the platform plugins. The xcb plugin ships in
# libqt6gui6, whose linked libraries come through the program's own
# dependency on it; the OpenGL drivers it loads at run time come with
# libglx0 and libegl1, which libqt6gui6 needs.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "fonts-ipafont-gothic, fonts-ipafont-mincho, fonts-motoya-l-maruberi, fonts-motoya-l-cedar, qt6-translations-l10n, qt6-qpa-plugins")
# Typing Japanese needs an input method; fcitx5 reaches Qt 6 programs through its Qt 6 frontend.
# qt6-wayland lets the program run as a Wayland client on a Wayland desktop (GNOME's default);
# without it Qt falls back to Xwayland, which works too, so it is recommended, not required.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ibus-mozc | fcitx5-mozc, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "locales | locales-all, fcitx5-frontend-qt6")

set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "notices of a school's daily morning assembly")
# The summary is the synopsis line; this is the long description under it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Kelvoro (今日の連絡) keeps the notices of a school's daily morning assembly,
one plain text file per date. Pick a date and press 閲覧 (View) to read and
edit that day's notice; 保存 (Save) writes it back. The interface is Japanese.
Notice files are CP932 with CR LF line ends, as earlier Windows tools wrote
them; UTF-8 files are read as well.
.
The menu entry keeps the notices in ~/今日の連絡; to share them between PCs,
make that folder a symbolic link to the staff room's mounted share (see
kelvoro(1)).
.
Dates follow the locale's regional formats; the staff room's PCs run it
under the Japanese locale ja_JP.UTF-8 (dates as 2010/04/09). Where that locale
is not generated the program still starts. To add it, run
'dpkg-reconfigure locales' as root and choose ja_JP.UTF-8, or run
'localedef -i ja_JP -f UTF-8 ja_JP.UTF-8'.")

include(CPack)
