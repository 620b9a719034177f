// A top-level header of the wrong tree.
