# Lintian profile for a package built from this repository rather than uploaded to Debian:
# all of Debian's checks, less the tags about the Debian archive's own workflow.
Profile: beamlink/main
Extends: debian/main
# An upload to Debian closes its "intent to package" bug; a local package has none to close.
Disable-Tags:
 initial-upload-closes-no-bugs
