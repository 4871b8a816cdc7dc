// The inversion, colority conversion and painting transformers with their
// parameters.
#include "siblings/transform/PixelTransformers.h"

#include "siblings/transform/TransformerSupport.h"

#include "image/codec/ImageSerializationTools.h"
#include "image/regions/BWImageConversions.h"
#include "image/regions/PaintRegions.h"
#include "image/regions/RegionImpl.h"
#include "image/transform/TransformerParams.h"

#include "framework/Archive.h"
#include "framework/Factory.h"

#include <emmintrin.h>

#include <cstring>

namespace ImageSiblings {

namespace {

using Image::CLineTraits;

// Works in place, so callers copy the source row first. Run rows are inverted by XorRleLines
// instead.
template<class T>
void Invert( T* pixels, int count )
{
	if constexpr( std::is_same_v<T, CGrayColor> ) {
		// 255 - p is p with every bit flipped: sixteen pixels a step.
		int x = 0;
		// With all bits set, one XOR inverts sixteen bytes.
		const __m128i ones = _mm_set1_epi8( -1 );
		// The condition keeps the whole block inside the count. The unaligned load and store are
		// needed because a region's run can start at any pixel.
		for( ; x + 16 <= count; x += 16 ) {
			__m128i* at = reinterpret_cast<__m128i*>( pixels + x );
			_mm_storeu_si128( at, _mm_xor_si128( _mm_loadu_si128( at ), ones ) );
		}
		// Handles the remainder: a count of 37 takes two blocks of sixteen and then five single
		// pixels.
		for( ; x < count; x++ ) {
			pixels[x] = static_cast<CGrayColor>( 255 - pixels[x] );
		}
	} else {
		for( int x = 0; x < count; x++ ) {
			pixels[x] = CRGBColor{ static_cast<uint8_t>( 255 - pixels[x].Blue ), static_cast<uint8_t>( 255 - pixels[x].Green ),
				static_cast<uint8_t>( 255 - pixels[x].Red ) };
		}
	}
}

// Copies a raster row of width pixels.
template<class T>
void CopyPixels( const T* line, T* row, int width )
{
	// The two rows must not overlap.
	std::memcpy( static_cast<void*>( row ), line, sizeof( T ) * static_cast<size_t>( width ) );
}

///////////////////////////////////////////////////////////////////////////////
// Inversion.

using CInversionParams = CRegionParams<Image::IInversionParams>;

// Inverts the pixels inside a region and copies the rest. The region is clipped to the image
// beforehand, so the row function can use its runs as column numbers without further checks.
class CInversionTransformer : public Image::CSizeKeepingImageTransformer {
public:
	Twk::CPtr<IImage> Transform( IImage* source, Twk::IObject* params, Image::ICompoundCoordinatesConverter* chain ) override
	{
		TWK_ASSERT( source != nullptr );
		const Twk::CPtr<Image::IRegion> given = ParamsOf<Image::IInversionParams>( params ).GetRegion();
		const Twk::CSize size = ImageSize( source );
		// The rows to invert, cut to the image; the whole image for none.
		const Twk::CPtr<Image::IRegion> region = ClippedRegionCopy( given.Ptr(), Twk::CRect( Twk::CPoint(), size ) );
		// No region means the whole image, whereas a given region that is empty, or lies outside
		// the image, inverts nothing.
		if( given == nullptr ) {
			region->AssignRect( Twk::CRect( Twk::CPoint(), size ) );
		}
		Twk::CPtr<IImage> result = ByColorType( source, [&]<class T>( T ) {
			// The row function holds its own pointer to the region and a copy of the width, so it
			// depends on nothing in this stack frame when a row is computed.
			const auto compute = [region, width = size.cx]( int y, const T* line, T* row ) {
				const CRleStroke* runs = region->GetRLELine( y );
				if constexpr( std::is_same_v<T, CRleStroke> ) {
					(void)width;
					// XOR flips exactly the columns under the region: black from 2 to 8 with a
					// region run 5 to 10 gives black from 2 to 5 and from 8 to 10.
					return Image::XorRleLines( line, runs, row );
				} else {
					// The source line is read-only and Invert works in place, so the row is copied
					// whole and only the region's runs are then changed.
					CopyPixels( line, row, width );
					for( const CRleStroke* run = runs; !Image::IsTerminator( *run ); run++ ) {
						Invert( row + run->Start, run->End - run->Start );
					}
				}
			};
			return CreateRowImage<T, T>( source, compute );
		} );
		Image::AppendStepConverter( *this, source, params, chain );
		return result;
	}
};

///////////////////////////////////////////////////////////////////////////////
// Gray conversion.

class CColorityConversionParams : public Image::IColorityConversionParams {
public:
	bool GetBrightness() const override { return brightness; }
	void SetBrightness( bool value ) override { brightness = value; }
	int32_t GetReserved() const override { return reserved; }
	void SetReserved( int32_t value ) override { reserved = value; }
	uint8_t GetLevel() const override { return level; }
	void SetLevel( uint8_t value ) override { level = value; }
	void Serialize( Twk::CArchive& archive ) override
	{
		archive.SerializeVersion( 0 );
		// The record holds brightness, the reserved number and the level, in this order. The
		// members are set only after all three have been read.
		bool loadedBrightness = brightness;
		int32_t loadedReserved = reserved;
		uint8_t loadedLevel = level;
		archive.Serialize( loadedBrightness );
		archive.Serialize( loadedReserved );
		archive.Serialize( loadedLevel );
		brightness = loadedBrightness;
		reserved = loadedReserved;
		level = loadedLevel;
	}

private:
	// Used by the gray conversion alone, to choose the direction of the gray scale.
	bool brightness = false;
	int32_t reserved = 0;
	// Used by the conversion to black-white alone, as its threshold.
	uint8_t level = 0;
};

// Produces gray in one of two directions. Without brightness the values are darkness, with black
// 255 and white 0, the form that gray sources are taken to have; with brightness they are
// reversed.
class CColorityConversionToGrayTransformer : public Image::CSizeKeepingImageTransformer {
public:
	Twk::CPtr<IImage> Transform( IImage* source, Twk::IObject* params, Image::ICompoundCoordinatesConverter* chain ) override
	{
		TWK_ASSERT( source != nullptr );
		const bool brightness = ParamsOf<Image::IColorityConversionParams>( params ).GetBrightness();
		const int width = ImageSize( source ).cx;
		Twk::CPtr<IImage> result;
		switch( source->GetColorType() ) {
			case Image::ICT_BlackWhite: {
				// White is always the opposite end, 255 - black, so this one value sets the
				// direction for the whole image.
				const CGrayColor black = brightness ? 0 : 255;
				result = CreateRowImage<CRleStroke, CGrayColor>( source, [width, black]( int, const CRleStroke* line, CGrayColor* row ) {
					// The row starts out white, and then each black run is painted over it.
					std::memset( row, 255 - black, static_cast<size_t>( width ) );
					for( ; !Image::IsTerminator( *line ); line++ ) {
						std::memset( row + line->Start, black, static_cast<size_t>( line->End - line->Start ) );
					}
				} );
				break;
			}
			case Image::ICT_Gray:
				// A gray source already holds darkness, so the source object itself is the result
				// and no pixels are copied.
				if( !brightness ) {
					result = source;
					break;
				}
				result = CreateRowImage<CGrayColor, CGrayColor>( source, [width]( int, const CGrayColor* line, CGrayColor* row ) {
					// Turns darkness into brightness: 40 becomes 215.
					CopyPixels( line, row, width );
					Invert( row, width );
				} );
				break;
			case Image::ICT_Color:
				result = CreateRowImage<CRGBColor, CGrayColor>( source, [width, brightness]( int, const CRGBColor* line, CGrayColor* row ) {
					for( int x = 0; x < width; x++ ) {
						const uint8_t y = Luminance( line[x] );
						// A pixel of luminance 200 is stored as 200 with brightness and as 55
						// without.
						row[x] = brightness ? y : static_cast<CGrayColor>( 255 - y );
					}
				} );
				break;
			default:
				TWK_INTERNAL_ERROR( "unknown colour type" );
		}
		Image::AppendStepConverter( *this, source, params, chain );
		return result;
	}
};

///////////////////////////////////////////////////////////////////////////////
// Painting.

class CPaintingParams : public Image::IPaintingParams {
public:
	Twk::CPtr<Image::IPaintRegions> GetPaintRegions() const override { return regions; }
	void SetPaintRegions( Image::IPaintRegions* value ) override { regions = value; }
	void Serialize( Twk::CArchive& archive ) override
	{
		archive.SerializeVersion( 0 );
		// The list is an object of its own and is written and read as one, so storing and loading
		// take separate paths. The member is replaced only once the read has returned.
		if( archive.IsStoring() ) {
			archive.WriteObject( regions.Ptr() );
		} else {
			regions = archive.ReadObjectAs<Image::IPaintRegions>();
		}
	}

private:
	Twk::CPtr<Image::IPaintRegions> regions;
};

// A copy of one item, its region cut to the image.
struct CPaintItem {
	Twk::CPtr<Image::IRegion> Region;
	Image::CBlankImageColor Color;
};

// The source with each item's region (cut to the image) filled with its
// colour, later items over earlier ones.
Twk::CPtr<IImage> PaintedImage( IImage* source, const std::vector<CPaintItem>& items )
{
	// Shared by painting and pixel replacement. The regions must already be clipped to the image,
	// because their runs are used as column numbers unchecked.
	const Twk::CSize size = ImageSize( source );
	return ByColorType( source, [&]<class T>( T ) {
		// The items are captured by value and the two scratch lines belong to the lambda, which is
		// mutable because it writes to them. Calls on one such function object must therefore not
		// overlap in time.
		auto compute = [items, width = size.cx, lines = CRleScratch( size.cx, 2 )]( int y, const T* line, T* row ) mutable {
			if constexpr( std::is_same_v<T, CRleStroke> ) {
				// Results alternate between scratch lines 0 and 1.
				(void)width;
				const CRleStroke* current = line;
				int next = 0;
				for( const CPaintItem& item : items ) {
					const CRleStroke* runs = item.Region->GetRLELine( y );
					// An item without runs on this row leaves both the current line and the
					// alternation as they are.
					if( Image::IsTerminator( *runs ) ) {
						continue;
					}
					// Zero is black, so the item's runs are added to the black ones; for white
					// they are removed.
					if( item.Color.BlackWhite == 0 ) {
						Image::UniteRleLines( current, runs, lines[next] );
					} else {
						Image::SubtractRleLines( current, runs, lines[next] );
					}
					current = lines[next];
					next = 1 - next;
				}
				// If no item touched the row, this copies the source line unchanged.
				return CopyRleLine( current, row );
			} else {
				(void)lines;
				CopyPixels( line, row, width );
				// Items are painted directly over one another in list order, so the last one
				// covering a pixel decides its colour.
				for( const CPaintItem& item : items ) {
					const CRleStroke* runs = item.Region->GetRLELine( y );
					for( ; !Image::IsTerminator( *runs ); runs++ ) {
						if constexpr( std::is_same_v<T, CGrayColor> ) {
							std::memset( row + runs->Start, item.Color.Gray, static_cast<size_t>( runs->End - runs->Start ) );
						} else {
							std::fill( row + runs->Start, row + runs->End, item.Color.Rgb );
						}
					}
				}
			}
		};
		return CreateRowImage<T, T>( source, compute );
	} );
}

// Takes clipped copies of the listed regions with their colours and hands them to PaintedImage, so
// the caller's regions are not altered.
class CPaintingTransformer : public Image::CSizeKeepingImageTransformer {
public:
	Twk::CPtr<IImage> Transform( IImage* source, Twk::IObject* params, Image::ICompoundCoordinatesConverter* chain ) override
	{
		TWK_ASSERT( source != nullptr );
		const Twk::CPtr<Image::IPaintRegions> list = ParamsOf<Image::IPaintingParams>( params ).GetPaintRegions();
		// A list is required here, but it may be empty; the result then has the source's pixels.
		TWK_ASSERT( list != nullptr );
		const Twk::CRect bounds( Twk::CPoint(), ImageSize( source ) );
		std::vector<CPaintItem> items;
		for( int i = 0; i < list->GetCount(); i++ ) {
			const Image::IPaintRegion* item = list->GetAt( i );
			items.push_back( CPaintItem{ ClippedRegionCopy( item->GetRegion(), bounds ), item->GetColor() } );
		}
		Twk::CPtr<IImage> result = PaintedImage( source, items );
		Image::AppendStepConverter( *this, source, params, chain );
		return result;
	}
};

///////////////////////////////////////////////////////////////////////////////
// Pixel replacement against a black-white reference.

constexpr int ReplaceWhereBlack = 0;
// These values are also what the parameters record stores, so renumbering them would change the
// meaning of existing records.
constexpr int ReplaceWhereWhite = 1;

class CBWPixelReplacementParams : public Image::IBWPixelReplacementParams {
public:
	int GetMode() const override { return mode; }
	void SetMode( int value ) override
	{
		TWK_ASSERT( value == ReplaceWhereBlack || value == ReplaceWhereWhite );
		mode = value;
	}
	Twk::CPtr<IImage> GetReferenceImage() const override { return reference; }
	void SetReferenceImage( IImage* image ) override
	{
		// Null is allowed and clears the reference. The transformer demands one only when there
		// are regions to replace.
		TWK_ASSERT( image == nullptr || image->GetColorType() == Image::ICT_BlackWhite );
		reference = image;
	}
	Twk::CPtr<Image::IReplacePaintRegions> GetReplacePaintRegions() const override { return regions; }
	void SetReplacePaintRegions( Image::IReplacePaintRegions* value ) override { regions = value; }
	void Serialize( Twk::CArchive& archive ) override
	{
		archive.SerializeVersion( 0 );
		const Twk::CPtr<Image::IImageSerializationTools> tools =
			Twk::CreateObject<Image::IImageSerializationTools>( u"Image.ImageSerializationTools" );
		if( archive.IsStoring() ) {
			// The record holds the mode, a flag telling whether a reference follows, the reference
			// image if there is one, and the list. The loading branch has to read in exactly this
			// order.
			archive << static_cast<int32_t>( mode ) << ( reference != nullptr );
			if( reference != nullptr ) {
				tools->StoreImage( reference.Ptr(), archive, 1, false );
			}
			archive.WriteObject( regions.Ptr() );
			return;
		}
		int32_t loadedMode = 0;
		bool hasReference = false;
		archive >> loadedMode >> hasReference;
		// Loading does not go through the setters, so their conditions on the mode and on the
		// reference's colour type are repeated in this branch.
		if( loadedMode != ReplaceWhereBlack && loadedMode != ReplaceWhereWhite ) {
			archive.ThrowBadArchive();
		}
		Twk::CPtr<IImage> loadedReference;
		if( hasReference ) {
			loadedReference = tools->LoadImage( archive );
			if( loadedReference->GetColorType() != Image::ICT_BlackWhite ) {
				archive.ThrowBadArchive();
			}
		}
		Twk::CPtr<Image::IReplacePaintRegions> loadedRegions = archive.ReadObjectAs<Image::IReplacePaintRegions>();
		// All parts are assigned together at the end, so a record refused earlier changes none of
		// them.
		mode = loadedMode;
		reference = loadedReference;
		regions = loadedRegions;
	}

private:
	int mode = ReplaceWhereBlack;
	Twk::CPtr<IImage> reference;
	Twk::CPtr<Image::IReplacePaintRegions> regions;
};

// Reduces the task to painting: each item's region is cut down to the pixels where the reference
// has the wanted colour, and PaintedImage fills what is left.
class CBWPixelReplacementTransformer : public Image::CSizeKeepingImageTransformer {
public:
	Twk::CPtr<IImage> Transform( IImage* source, Twk::IObject* params, Image::ICompoundCoordinatesConverter* chain ) override
	{
		TWK_ASSERT( source != nullptr );
		const Image::IBWPixelReplacementParams& settings = ParamsOf<Image::IBWPixelReplacementParams>( params );
		const Twk::CPtr<Image::IReplacePaintRegions> list = settings.GetReplacePaintRegions();
		// Without a list, with an empty one, or when no region keeps a pixel, the source object
		// itself is the result.
		Twk::CPtr<IImage> result = source;
		if( list != nullptr && list->GetCount() > 0 ) {
			const Twk::CPtr<IImage> reference = settings.GetReferenceImage();
			TWK_ASSERT( reference != nullptr && reference->GetColorType() == Image::ICT_BlackWhite );
			const Twk::CRect bounds( Twk::CPoint(), ImageSize( source ) );
			// The reference's black pixels; outside the reference counts white.
			Twk::CPtr<Image::IRegion> black;
			// Built once and then combined with each item's region, since the reference is the
			// same for all of them.
			Image::CreateRegionFromBWImage( black, reference.Ptr() );
			std::vector<CPaintItem> items;
			for( int i = 0; i < list->GetCount(); i++ ) {
				const Image::IReplacePaintRegion* item = list->GetAt( i );
				const Twk::CPtr<Image::IRegion> region = ClippedRegionCopy( item->GetRegion(), bounds );
				// Take a reference 50 wide and an item over columns 0 to 100. Beyond column 50 the
				// black region has nothing, so the intersection paints none of those columns and
				// the subtraction paints them all.
				if( settings.GetMode() == ReplaceWhereBlack ) {
					region->Intersect( black.Ptr() );
				} else {
					region->Subtract( black.Ptr() );
				}
				// Dropping empty regions lets the check below recognise that there is nothing to
				// paint.
				if( !region->IsEmpty() ) {
					items.push_back( CPaintItem{ region, item->GetColor() } );
				}
			}
			if( !items.empty() ) {
				result = PaintedImage( source, items );
			}
		}
		Image::AppendStepConverter( *this, source, params, chain );
		return result;
	}
};

///////////////////////////////////////////////////////////////////////////////
// Conversions to black-white and to RGB.

class CColorityConversionToRLETransformer : public Image::CSizeKeepingImageTransformer {
public:
	Twk::CPtr<IImage> Transform( IImage* source, Twk::IObject* params, Image::ICompoundCoordinatesConverter* chain ) override
	{
		TWK_ASSERT( source != nullptr );
		// The level matters for gray and colour sources; a black-white source is returned as it
		// is, whatever the level.
		const uint8_t level = ParamsOf<Image::IColorityConversionParams>( params ).GetLevel();
		const int width = ImageSize( source ).cx;
		Twk::CPtr<IImage> result;
		switch( source->GetColorType() ) {
			case Image::ICT_BlackWhite:
				result = source;
				break;
			case Image::ICT_Gray:
				result = CreateRowImage<CGrayColor, CRleStroke>( source, [width, level]( int, const CGrayColor* line, CRleStroke* row ) {
					// Gray values are darkness, so the row can be compared with the level directly
					// and the runs found are the black ones.
					return RunsAboveLevel( line, width, level, row );
				} );
				break;
			case Image::ICT_Color:
				// The lambda owns a buffer of one row and refills it for each line. That is why it
				// is mutable, and why calls on it must not overlap.
				result = CreateRowImage<CRGBColor, CRleStroke>(
					source, [width, level, darkness = std::vector<CGrayColor>( static_cast<size_t>( width ) )](
								int, const CRGBColor* line, CRleStroke* row ) mutable {
						for( int x = 0; x < width; x++ ) {
							// Colour is brought to the same darkness scale as gray, so one level
							// means the same for both: luminance 200 gives 55.
							darkness[x] = static_cast<CGrayColor>( 255 - Luminance( line[x] ) );
						}
						return RunsAboveLevel( darkness.data(), width, level, row );
					} );
				break;
			default:
				TWK_INTERNAL_ERROR( "unknown colour type" );
		}
		Image::AppendStepConverter( *this, source, params, chain );
		return result;
	}
};

// Needs no setting from the parameters; they are only passed on with the coordinates step.
class CColorityConversionToRGBTransformer : public Image::CSizeKeepingImageTransformer {
public:
	Twk::CPtr<IImage> Transform( IImage* source, Twk::IObject* params, Image::ICompoundCoordinatesConverter* chain ) override
	{
		TWK_ASSERT( source != nullptr );
		const int width = ImageSize( source ).cx;
		Twk::CPtr<IImage> result;
		switch( source->GetColorType() ) {
			case Image::ICT_BlackWhite:
				result = CreateRowImage<CRleStroke, CRGBColor>( source, [width]( int, const CRleStroke* line, CRGBColor* row ) {
					// Setting every byte to 255 makes all three channels white. The byte counts,
					// here and for the runs below, rely on a pixel being exactly three bytes.
					std::memset( static_cast<void*>( row ), 255, 3 * static_cast<size_t>( width ) );
					for( ; !Image::IsTerminator( *line ); line++ ) {
						std::memset( static_cast<void*>( row + line->Start ), 0, 3 * static_cast<size_t>( line->End - line->Start ) );
					}
				} );
				break;
			case Image::ICT_Gray:
				result = CreateRowImage<CGrayColor, CRGBColor>( source, [width]( int, const CGrayColor* line, CRGBColor* row ) {
					for( int x = 0; x < width; x++ ) {
						// Gray sources hold darkness, so it is turned back into brightness: 0
						// becomes white (255, 255, 255) and 255 becomes black.
						const uint8_t value = static_cast<uint8_t>( 255 - line[x] );
						row[x] = CRGBColor{ value, value, value };
					}
				} );
				break;
			case Image::ICT_Color:
				result = source;
				break;
			default:
				TWK_INTERNAL_ERROR( "unknown colour type" );
		}
		Image::AppendStepConverter( *this, source, params, chain );
		return result;
	}
};

// Each parameters class and each transformer is registered separately; a caller creates the two by
// name and passes the parameters to Transform.
TWK_REGISTER_CLASS( CInversionParams, u"Image.InversionParams" );
TWK_REGISTER_CLASS( CInversionTransformer, u"Image.InversionTransformer" );
TWK_REGISTER_CLASS( CColorityConversionParams, u"Image.ColorityConversionParams" );
TWK_REGISTER_CLASS( CColorityConversionToGrayTransformer, u"Image.ColorityConversionToGrayTransformer" );
TWK_REGISTER_CLASS( CColorityConversionToRLETransformer, u"Image.ColorityConversionToRLETransformer" );
TWK_REGISTER_CLASS( CColorityConversionToRGBTransformer, u"Image.ColorityConversionToRGBTransformer" );
TWK_REGISTER_CLASS( CPaintingParams, u"Image.PaintingParams" );
TWK_REGISTER_CLASS( CPaintingTransformer, u"Image.PaintingTransformer" );
TWK_REGISTER_CLASS( CBWPixelReplacementParams, u"Image.BWPixelReplacementParams" );
TWK_REGISTER_CLASS( CBWPixelReplacementTransformer, u"Image.BWPixelReplacementTransformer" );

} // namespace

} // namespace ImageSiblings
