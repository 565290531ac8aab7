// Files that Lindro never hands to the image decoders.
//
// Debian's OpenCV passes a file with the DICOM signature ("DICM" at byte 128) to GDCM, whose
// reader ends the whole process with a failed assertion on some damaged files. Label scans and
// photos are never medical images, so such a file counts as one that cannot be read.
#pragma once

// True when the file at `path` carries the DICOM signature. False when it does not, or cannot
// be opened (imread then reports that on its own).
bool hasDicomSignature(const char* path);
