// A plain bitmap for the contour tests: built from text rows or pixel by
// pixel, turned into run-length lines and packed run blocks and back.
#pragma once

#include "image/model/RleImageData.h"
#include "image/module/RleStroke.h"

#include "tests/model/RleReference.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace TestSupport {

// Holds a page as one byte per pixel, 1 for black and 0 for white, row by row, and converts it to
// and from run-length form. Text rows or a packed block are decoded into Pixels; Lines encodes
// them row after row, and Block packs those lines together with the width and line count that
// decoding needs. Equality compares size and pixels, which lets tests compare whole pages.
struct CBitmap {
	int Width = 0;
	int Height = 0;
	std::vector<uint8_t> Pixels;

	CBitmap( int width, int height ) : Width( width ), Height( height ), Pixels( static_cast<size_t>( width ) * height, 0 ) {}
	// Rows of '#' (black) and '.' (white), all of one width.
	explicit CBitmap( const std::vector<std::string>& rows ) : CBitmap( static_cast<int>( rows[0].size() ), static_cast<int>( rows.size() ) )
	{
		// Width came from rows[0], so there must be at least one row, and no row may be shorter
		// than the first.
		for( int y = 0; y < Height; y++ ) {
			for( int x = 0; x < Width; x++ ) {
				Set( x, y, rows[y][x] == '#' );
			}
		}
	}
	// The pixels of a block's lines.
	explicit CBitmap( const CRLEImageData& block ) : CBitmap( block.Width(), block.LineCount() )
	{
		const Image::CRleStroke* line = block.Lines();
		for( int y = 0; y < Height; y++ ) {
			const RleReference::CBits bits = RleReference::Decode( line, Width );
			std::copy( bits.begin(), bits.end(), Pixels.begin() + static_cast<ptrdiff_t>( y ) * Width );
			// The rows lie one after another with a terminator closing each, so the next one
			// starts just past it.
			while( !Image::IsTerminator( *line ) ) {
				line++;
			}
			line++;
		}
	}

	// Outside the page reads as white, so callers may ask for neighbours beyond the edge; Set has
	// no such check.
	bool Black( int x, int y ) const { return x >= 0 && y >= 0 && x < Width && y < Height && Pixels[y * Width + x] != 0; }
	void Set( int x, int y, bool black ) { Pixels[y * Width + x] = black ? 1 : 0; }
	friend bool operator==( const CBitmap&, const CBitmap& ) = default;

	std::vector<Image::CRleStroke> Lines() const
	{
		std::vector<Image::CRleStroke> lines;
		for( int y = 0; y < Height; y++ ) {
			const RleReference::CLine line = RleReference::Encode(
				RleReference::CBits( Pixels.begin() + static_cast<ptrdiff_t>( y ) * Width, Pixels.begin() + static_cast<ptrdiff_t>( y + 1 ) * Width ) );
			lines.insert( lines.end(), line.begin(), line.end() );
		}
		return lines;
	}

	Twk::CPtr<CRLEImageData> Block() const
	{
		const std::vector<Image::CRleStroke> lines = Lines();
		Twk::CPtr<CRLEImageData> block = CRLEImageData::Create( static_cast<int>( lines.size() ) );
		block->SetWidth( Width );
		block->SetLineCount( Height );
		std::copy( lines.begin(), lines.end(), block->Lines() );
		return block;
	}

	// Each pixel as a factor x factor square.
	CBitmap Enlarged( int factor ) const
	{
		CBitmap large( Width * factor, Height * factor );
		for( int y = 0; y < large.Height; y++ ) {
			for( int x = 0; x < large.Width; x++ ) {
				large.Set( x, y, Black( x / factor, y / factor ) );
			}
		}
		return large;
	}

	// A portable bitmap file (black is 1).
	void WritePbm( const std::string& path ) const
	{
		std::ofstream file( path, std::ios::binary );
		file << "P4\n" << Width << " " << Height << "\n";
		std::vector<char> row( ( Width + 7 ) / 8 );
		for( int y = 0; y < Height; y++ ) {
			// Clears the bits of the row before, since pixels are only ORed in.
			std::fill( row.begin(), row.end(), 0 );
			for( int x = 0; x < Width; x++ ) {
				if( Black( x, y ) ) {
					// The leftmost pixel is the highest bit: x 9 sets 0x40 in byte 1.
					row[x / 8] = static_cast<char>( row[x / 8] | ( 0x80 >> ( x % 8 ) ) );
				}
			}
			file.write( row.data(), static_cast<std::streamsize>( row.size() ) );
		}
	}
};

} // namespace TestSupport
