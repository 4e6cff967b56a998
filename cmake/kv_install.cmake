# What `cmake --install` (and `make install`) puts where: the programs in
# bin, the manuals in share/man, the sample node and the README in
# share/doc/korvane. The prefix comes from CMAKE_INSTALL_PREFIX (--prefix),
# a staging root from DESTDIR; `--strip` strips the programs.
include(GNUInstallDirs)

install(TARGETS korvane tamreld fexo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/korvane.1 man/tamreld.1 man/fexo.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES man/korvane.cfg.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY examples/node/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
