// A library that only carries a version resource, for the version-reading tests.
extern "C" int QvVersionedTwoMarker() { return 2; }
