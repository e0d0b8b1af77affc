# wfhost's parts, from the bottom up, and the parts that each one uses
# directly. This table is the one statement of the architecture: the build
# links each part's library to exactly the parts it names, and the layer
# test (tests/check_layers.cmake) fails when a file includes a header from a
# part that its own part does not reach through it.
#
#   loader    loads a plug-in file, enumerates its catalogue and owns kernel
#             states (built for every target, the cross builds included)
#   base      errors, text and number formatting, the memory cap, threads,
#             progress, and files: output files written safely, temporaries
#   picture   a picture in memory, its metadata, and pictures as streams of
#             rows (the interface every file format implements)
#   formats   the picture file formats, reading and writing
#   resample  the host's kernel, weight tables, the two passes and the
#             streaming resize pipeline
#   reports   what wfhost measures and shows: kernel analysis, plots, the
#             demo page, the built-in test picture and the plug-in check
#   command   the command line, one file per command, and main
set(WFHOST_PARTS loader base picture formats resample reports command)
set(WFHOST_USES_loader "")
set(WFHOST_USES_base loader)
set(WFHOST_USES_picture base)
set(WFHOST_USES_formats picture)
set(WFHOST_USES_resample picture)
set(WFHOST_USES_reports resample)
set(WFHOST_USES_command formats reports)

# Headers the build writes, and the part each belongs to.
set(WFHOST_GENERATED_base wfhost_build.h)

# wfhost_reach(PART OUT): every part that PART reaches, itself included.
function(wfhost_reach part out)
  set(reached "")
  set(pending ${part})
  while(pending)
    list(POP_FRONT pending next)
    if(NOT next IN_LIST reached)
      list(APPEND reached ${next})
      list(APPEND pending ${WFHOST_USES_${next}})
    endif()
  endwhile()
  set(${out} ${reached} PARENT_SCOPE)
endfunction()
