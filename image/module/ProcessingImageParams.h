// What the image-services facade answers about preparing a page for
// recognition: the resolution and size at which an image is processed
// (unequal resolutions equalised, a doubtful resolution judged against an
// expected page size, low resolutions doubled) and the orientation that an
// image's metadata records.
#pragma once

#include "framework/Geometry.h"

#include <cstdint>
#include <optional>

namespace Image {

class IImage;
class IImageInfo;

namespace GetProcessingImageParams {

struct CResult;

// Option bits.
// The page-size estimate is the resolution; never stretched twice.
constexpr uint32_t UseEstimatedResolution = 1;
// The caller's resolutions, equalised, are the resolution.
constexpr uint32_t UseGivenResolutions = 2;
// The image's own resolution is judged against the page-size estimate.
constexpr uint32_t JudgeByPageSize = 4;
// Images below 250 dpi are stretched twice.
constexpr uint32_t StretchLowResolutions = 8;

} // namespace GetProcessingImageParams

// Below 50 or above 3200 dpi.
bool IsResolutionOutOfRange( int dpi );

// The facade's GetProcessingImageParams: options of the bits above; the
// resolutions are read with UseGivenResolutions, the page size (millimetres,
// both sides at least 1) with JudgeByPageSize. Unequal resolutions are
// equalised within the bound of EqualizeResolution; beyond it a page judged by
// its size takes the page-size estimate, any other raises the internal error.
GetProcessingImageParams::CResult FindProcessingImageParams( const IImageInfo& info, uint32_t options, int xResolution, int yResolution,
	Twk::CSize pageSizeMm );

// Both resolutions made the larger of x and y (both at least 1), the image's
// sides scaled to match; the smaller instead when a side would pass 32512
// pixels. Not exact: a factor below 1.1 is taken as 1. Only the resolutions of
// real scans are equalised: the internal error of unequal resolutions when
// one is more than 8 times the other or a side would shrink below 8 pixels.
GetProcessingImageParams::CResult EqualizeResolution( const IImageInfo& info, int x, int y, bool exact );
// The same, or nothing where EqualizeResolution raises for the bound.
std::optional<GetProcessingImageParams::CResult> TryEqualizeResolution( const IImageInfo& info, int x, int y, bool exact );

// The low 32 bits of the integer "orientation" entry of the image's metadata;
// 0 without metadata, without that entry or when it holds no integer.
int ReadImageOrientation( IImage* image );

} // namespace Image
