# The packaged libraries, each as a target lib::<name>.

find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)

function(tovak_packaged name module)
  pkg_check_modules(${name} REQUIRED QUIET IMPORTED_TARGET GLOBAL ${module})
  add_library(lib::${name} ALIAS PkgConfig::${name})
endfunction()

# For the libraries that come without a pkg-config file.
function(tovak_found name)
  find_library(${name}_LIBRARY ${name} REQUIRED)
  add_library(lib::${name} INTERFACE IMPORTED GLOBAL)
  target_link_libraries(lib::${name} INTERFACE ${${name}_LIBRARY})
endfunction()

tovak_packaged(archive libarchive)
tovak_packaged(crypt libxcrypt)
tovak_packaged(openssl openssl)
tovak_packaged(sqlite sqlite3)
tovak_packaged(ssh libssh)
tovak_packaged(yaml yaml-cpp)
tovak_packaged(zlib zlib)
tovak_found(cctz)
tovak_found(fmt)
tovak_found(highwayhash)
tovak_found(re2)
tovak_found(utf8proc)
