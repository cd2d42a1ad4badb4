# Assembles the payload as the release lays it out, then writes the archive, the manifest and the
# archive's digest. Run as a build step:
#   cmake -DSERVICE=<exe> -DUI=<folder> -DLICENSES=<folder> -DSTRIP=<strip> -DPACK=<corvane-pack>
#         -DOUT=<folder> -P payload.cmake
# OUT receives stage/ (the files), payload.zip, manifest.json and payload.sha256.
set(stage "${OUT}/stage")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}/runtime" "${stage}/app" "${stage}/licenses")
execute_process(COMMAND "${STRIP}" -o "${stage}/runtime/corvane-service.exe" "${SERVICE}"
                COMMAND_ERROR_IS_FATAL ANY)
file(COPY "${UI}" DESTINATION "${stage}/app")
file(GLOB licenses "${LICENSES}/*.txt")
if(NOT licenses)
  message(FATAL_ERROR "no licence texts under ${LICENSES}: run scripts/setup")
endif()
file(COPY ${licenses} DESTINATION "${stage}/licenses")

# A JSON object of path -> SHA-256 over the given files (paths relative to root).
function(digests out root)
  set(json "{")
  set(separator "")
  foreach(path IN LISTS ARGN)
    file(SHA256 "${root}/${path}" sum)
    string(APPEND json "${separator}\n  \"${path}\": \"${sum}\"")
    set(separator ",")
  endforeach()
  string(APPEND json "\n}\n")
  set(${out} "${json}" PARENT_SCOPE)
endfunction()

# sources.json maps the app/ files, relative to app/, to the manifest's digests.
file(GLOB_RECURSE app_files RELATIVE "${stage}/app" "${stage}/app/*")
list(SORT app_files)
digests(sources "${stage}/app" ${app_files})
file(WRITE "${stage}/sources.json" "${sources}")

file(GLOB_RECURSE files RELATIVE "${stage}" "${stage}/*")
list(SORT files)
digests(manifest "${stage}" ${files})
file(WRITE "${OUT}/manifest.json" "${manifest}")

set(list "")
foreach(path IN LISTS files)
  string(APPEND list "${path}\t${stage}/${path}\n")
endforeach()
file(WRITE "${OUT}/payload.list" "${list}")
execute_process(COMMAND "${PACK}" zip "${OUT}/payload.zip" "${OUT}/payload.list"
                COMMAND_ERROR_IS_FATAL ANY)
file(SHA256 "${OUT}/payload.zip" digest)
file(WRITE "${OUT}/payload.sha256" "${digest}")
