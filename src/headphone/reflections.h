// The nine early reflections of the headphone engine: path length, level
// and direction of arrival (negative azimuths arrive from the left).
#ifndef SUR_HEADPHONE_REFLECTIONS_H
#define SUR_HEADPHONE_REFLECTIONS_H

#include "headphone/headphone_engine.h"

namespace sur {

struct Reflection {
    float distance_m;
    float gain;
    float azimuth_deg;
};

constexpr Reflection kReflections[HEADP_REFLECTIONS] = {
    {0.9203732f, 0.4086125f, -61.82141f},    {0.40660256f, 0.6461213f, -55.713123f},
    {5.0984874f, 0.07622296f, 78.23171f},    {0.5881897f, 0.5662546f, -79.87533f},
    {4.1540456f, 0.9f, -77.19573f},          {4.9612374f, 0.08794394f, 86.027504f},
    {10.553659f, 0.025125846f, -12.625837f}, {10.436021f, 0.02843752f, -9.98183f},
    {12.169222f, 0.01981306f, 29.941942f},
};

}  // namespace sur

#endif
