# A deliberately wrong tree for the layout check's own test: base/ reaches
# up into api/.
set(SUR_SOURCE_NAMES base/low.cpp)
