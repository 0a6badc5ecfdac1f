# Lays out the site folder (cmake -P): SITE is made afresh with FILES, the
# ZIP writer FFLATE as fflate.js, and the service worker SERVICE_WORKER with
# the site's files and their digests, and a cache name that is a digest of their
# contents, so that a new build replaces the old files as a whole.
file(REMOVE_RECURSE ${SITE})
file(MAKE_DIRECTORY ${SITE})
file(COPY ${FILES} DESTINATION ${SITE})
file(COPY_FILE ${FFLATE} ${SITE}/fflate.js)

file(GLOB names RELATIVE ${SITE} ${SITE}/*)
list(SORT names)
# Each file with the SHA-256 of its contents, which the service worker
# checks; './' is index.html.
file(SHA256 ${SITE}/index.html digest)
set(FILES "  './': '${digest}',\n")
set(contents "")
foreach(name IN LISTS names)
  file(SHA256 ${SITE}/${name} digest)
  string(APPEND FILES "  '${name}': '${digest}',\n")
  string(APPEND contents "${name} ${digest}\n")
endforeach()
string(SHA256 VERSION "${contents}")
string(SUBSTRING ${VERSION} 0 16 VERSION)
configure_file(${SERVICE_WORKER} ${SITE}/sw.js @ONLY)
