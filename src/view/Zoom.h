#pragma once

namespace vornelle {

inline constexpr float kZoomInStep = 1.15f;
inline constexpr float kZoomOutStep = 0.87f;
inline constexpr float kZoomMax = 5.0f;
inline constexpr float kZoomMin = 0.1f; // stored just above 0.1

// The zoom factor after one step: the product brought to three decimals (halves to even),
// then held between the bounds.
float NextZoom(float zoom, float step);

// Whether zooming in / out can still change anything, comparing with a tolerance of 1e-16.
bool CanZoomIn(float zoom);
bool CanZoomOut(float zoom);

} // namespace vornelle
