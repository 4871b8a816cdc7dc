// The black-white stretch written plainly from the tables, pixel by pixel:
// every source column's share summed over the row entry's black rows in
// increasing order, every result column's weighted shares in increasing
// order, black from 127/255. 0/255 masks in and out.
#pragma once

#include "image/transform/StretchImpl.h"
#include "image/transform/StretchRleImpl.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace StretchTests {

inline cv::Mat PlainMaskStretch( const cv::Mat& mask, int width, int height )
{
	const Image::CStretchTable rows( mask.rows, height );
	const Image::CStretchTable columns( mask.cols, width );
	cv::Mat result = cv::Mat::zeros( height, width, CV_8UC1 );
	std::vector<float> shares( static_cast<size_t>( mask.cols ) );
	for( int t = 0; t < height; t++ ) {
		std::fill( shares.begin(), shares.end(), 0.0f );
		const auto& row = rows[t];
		for( int s = row.First; s <= row.Last; s++ ) {
			const uint8_t* pixels = mask.ptr<uint8_t>( s );
			const float weight = rows.WeightsOf( row )[s - row.First];
			for( int x = 0; x < mask.cols; x++ ) {
				if( pixels[x] != 0 ) {
					shares[static_cast<size_t>( x )] += weight;
				}
			}
		}
		uint8_t* out = result.ptr<uint8_t>( t );
		for( int c = 0; c < width; c++ ) {
			const auto& column = columns[c];
			const float* weights = columns.WeightsOf( column );
			float sum = 0;
			for( int x = column.First; x <= column.Last; x++ ) {
				sum += shares[static_cast<size_t>( x )] * weights[x - column.First];
			}
			out[c] = sum >= Image::CStretchRleImpl::BlackShare ? 255 : 0;
		}
	}
	return result;
}

} // namespace StretchTests
