# Debian packages, made by cpack (scripts/package.sh):
#   libkoaenc1     the shared library (component runtime)
#   libkoaenc-dev  headers, the .so link, koaenc.pc, the CMake package (dev)
#   koaenc         the command-line tool (tool)
# Each package carries LICENSE and CHANGELOG.md in /usr/share/doc/NAME.
set(KOAENC_PACKAGE_MAINTAINER "koaenc developers <koaenc@localhost>"
    CACHE STRING "Maintainer field of the Debian packages")

foreach(pair "runtime;libkoaenc1" "dev;libkoaenc-dev" "tool;koaenc")
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME koaenc)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "koaenc")
set(CPACK_PACKAGE_CONTACT ${KOAENC_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "builds and parses PKI data objects (X.509, CRL, PKCS#10/#12/#7, WTLS)")
# Packages install into /usr whatever the build's own prefix (scripts/package.sh
# configures with /usr, which gives Debian's multiarch library folder).
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL runtime dev tool)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
# Library dependencies (libc, libstdc++, libssl3) come from dpkg-shlibdeps;
# libkoaenc.so.1 is looked up in the build tree, and its own package is named
# explicitly below with the exact version.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
# A shlibs file in libkoaenc1, so that packages built against it depend on it.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libkoaenc1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "PKI data objects for C++: shared library\n Builds and parses certificates, CRLs, PKCS#10 requests, names with GBK\n text, X.509 v3 extension values, Base64/PEM, PKCS#12, PKCS#7,\n certificate pairs and paths and WTLS certificates on OpenSSL 3.\n The library signs nothing: callers sign the to-be-signed bytes.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libkoaenc-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libkoaenc1 (= ${PROJECT_VERSION}), libssl-dev (>= 3.0)")
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "PKI data objects for C++: development files\n Headers, pkg-config file (koaenc.pc) and CMake package\n (find_package(koaenc), target koaenc::koaenc) of libkoaenc1.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME koaenc)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "libkoaenc1 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_TOOL_DESCRIPTION
    "PKI data objects: command-line tool\n The koaenc tool issues certificates, requests, CRLs and containers\n and shows any of them, built on libkoaenc1.")

include(CPack)
