// The garbage removal and the isolated-points filter with their parameters.
#include "siblings/transform/CleaningTransformers.h"

#include "siblings/transform/TransformerSupport.h"

#include "image/model/ImagesCreator.h"
#include "image/model/RleLine.h"
#include "image/regions/RegionImpl.h"
#include "image/toolkit/GarbageSizeCalculator.h"
#include "image/transform/TransformerParams.h"

#include "framework/Archive.h"
#include "framework/Factory.h"

#include <climits>
#include <cstring>

namespace ImageSiblings {

namespace {

// Both transformers read the source as run lines, so they assert a non-null black-white image here
// before any other step.
void CheckBlackWhite( IImage* source )
{
	TWK_ASSERT( source != nullptr && source->GetColorType() == Image::ICT_BlackWhite );
}

// The region parameter cut to the image, null for none.
Twk::CPtr<Image::IRegion> RegionInImage( const Twk::CPtr<Image::IRegion>& region, const Twk::CSize& size )
{
	// A null region stays null, which both transformers take as no restriction: garbage removal
	// then skips the containment test and the point filter skips the intersection.
	return region == nullptr ? region : ClippedRegionCopy( region.Ptr(), Twk::CRect( Twk::CPoint(), size ) );
}

///////////////////////////////////////////////////////////////////////////////
// Garbage removal.

constexpr int32_t OwnGarbageSize = -1;

// The two numbers live in one settings array, slot 0 for the garbage size and slot 1 for the
// reserved value, so the order of the slots is also their order in the archive call.
class CGarbageRemovalParams : public Image::IGarbageRemovalParams {
public:
	Twk::CPtr<Image::IRegion> GetRegion() const override { return region; }
	void SetRegion( Image::IRegion* value ) override { region = value; }
	int32_t GetGarbageSize() const override { return settings[0]; }
	void SetGarbageSize( int32_t size ) override { settings.Set( 0, size ); }
	int32_t GetReserved() const override { return settings[1]; }
	void SetReserved( int32_t value ) override { settings.Set( 1, value ); }
	void Serialize( Twk::CArchive& archive ) override
	{
		archive.SerializeVersion( 0 );
		// The local copy starts from the current region so that storing has something to write. On
		// loading, the member is replaced only after the settings have been read, so an exception
		// on the way leaves the old region in place.
		Twk::CPtr<Image::IRegion> loaded = region;
		SerializeRegion( archive, loaded );
		settings.Serialize( archive );
		region = loaded;
	}

private:
	Twk::CPtr<Image::IRegion> region;
	// The garbage size starts at -1, which makes the transformer estimate the size from the image.
	// Zero and positive values are pixel counts.
	CIntSettings<2> settings{ { OwnGarbageSize, 0 }, { CIntRange{ OwnGarbageSize, INT_MAX }, CIntRange{ INT_MIN, INT_MAX } } };
};

// Every run line of an image, one after the other; row y holds runs
// First[y] to First[y + 1] - 1.
struct CImageRuns {
	std::vector<CRleStroke> Runs;
	// Holds one entry more than there are rows. Rows with 2, 0 and 3 runs give 0, 2, 2, 5, so the
	// empty row 1 has a count of 2 - 2 = 0.
	std::vector<int32_t> First;

	const CRleStroke* Row( int y ) const { return Runs.data() + First[y]; }
	int Count( int y ) const { return First[y + 1] - First[y]; }
};

// Copies the runs out of the reader without their terminators, so that runs of different rows can
// be compared by index after their lines are released.
CImageRuns ReadRuns( IImage* source, int height )
{
	CImageRuns image;
	image.First.reserve( static_cast<size_t>( height ) + 1 );
	const auto reader = Image::GetTypedImageReader<CRleStroke>( source );
	for( int y = 0; y < height; y++ ) {
		image.First.push_back( static_cast<int32_t>( image.Runs.size() ) );
		for( const CRleStroke* run = reader->GetLine( y ); !Image::IsTerminator( *run ); run++ ) {
			image.Runs.push_back( *run );
		}
		reader->ReleaseLine( y );
	}
	// The closing entry gives the last row its end; without it Count would read past the vector
	// there.
	image.First.push_back( static_cast<int32_t>( image.Runs.size() ) );
	return image;
}

// The eight-connected areas of the runs: a union-find over run indices
// whose roots are the smallest index of each area.
class CRunAreas {
public:
	explicit CRunAreas( const CImageRuns& image, int height ) : parent( image.Runs.size() )
	{
		for( size_t i = 0; i < parent.size(); i++ ) {
			parent[i] = static_cast<int32_t>( i );
		}
		// Runs of neighbouring rows touch when they overlap or meet at a corner.
		for( int y = 1; y < height; y++ ) {
			// Walks the two rows in step, i through the upper and j through the lower one, so a
			// pair of rows costs no more steps than it has runs.
			int32_t i = image.First[y - 1];
			int32_t j = image.First[y];
			const int32_t iEnd = image.First[y];
			const int32_t jEnd = image.First[y + 1];
			while( i < iEnd && j < jEnd ) {
				const CRleStroke above = image.Runs[i];
				const CRleStroke below = image.Runs[j];
				// Ends are exclusive, so equality means a shared corner: a run 2 to 5 above and
				// one 5 to 8 below have pixels 4 and 5 diagonal to each other and are united. A
				// lower run starting at 6 would leave a gap and stay separate.
				if( above.Start <= below.End && below.Start <= above.End ) {
					Unite( i, j );
				}
				// The run that ends first touches nothing further on.
				if( above.End < below.End ) {
					i++;
				} else {
					j++;
				}
			}
		}
	}

	// Follows the parents up to the root and points the visited runs at their grandparents on the
	// way, which shortens later searches. It therefore changes the table even though it only
	// answers a question.
	int32_t Find( int32_t i )
	{
		while( parent[i] != i ) {
			parent[i] = parent[parent[i]];
			i = parent[i];
		}
		return i;
	}

private:
	std::vector<int32_t> parent;

	void Unite( int32_t a, int32_t b )
	{
		a = Find( a );
		b = Find( b );
		if( a != b ) {
			// Hanging the larger root under the smaller one keeps the root at the area's smallest
			// run index.
			parent[std::max( a, b )] = std::min( a, b );
		}
	}
};

// True when the run lies within the union of the region's runs of its row.
bool IsCovered( CRleStroke run, const CRleStroke* region )
{
	// Everything of the run before this position is known to be covered. For a run 3 to 9, region
	// runs 0 to 5 and 5 to 10 move it from 3 to 5 to 10, so the run is covered; with 6 to 10 as
	// the second, pixel 5 is a gap and the answer is false. An empty region row covers nothing.
	int covered = run.Start;
	for( ; !Image::IsTerminator( *region ) && covered < run.End; region++ ) {
		if( region->End <= covered ) {
			continue;
		}
		if( region->Start > covered ) {
			return false;
		}
		covered = region->End;
	}
	return covered >= run.End;
}

// Returns the source itself when nothing is to be removed, otherwise a new image without the
// garbage. An area goes as a whole or stays as a whole, so sums are gathered over all rows before
// the first row is written.
Twk::CPtr<IImage> RemoveGarbageAreas( IImage* source, const Image::IRegion* region, int32_t garbageSize )
{
	const Twk::CSize size = ImageSize( source );
	if( garbageSize == 0 ) {
		return source;
	}
	const CImageRuns image = ReadRuns( source, size.cy );
	CRunAreas areas( image, size.cy );
	const size_t runCount = image.Runs.size();
	// Each run's area, and the pixels and containment of each area at its root.
	std::vector<int32_t> rootOf( runCount );
	std::vector<int64_t> pixels( runCount, 0 );
	std::vector<uint8_t> outside( runCount, 0 );
	for( int y = 0; y < size.cy; y++ ) {
		const CRleStroke* regionRow = region != nullptr ? region->GetRLELine( y ) : nullptr;
		for( int32_t i = image.First[y]; i < image.First[y + 1]; i++ ) {
			// The constructor has made all unions by now, so this root is final and can index the
			// sums.
			const int32_t root = areas.Find( i );
			rootOf[i] = root;
			pixels[root] += image.Runs[i].End - image.Runs[i].Start;
			// One run that leaves the region, even by a pixel, marks the whole area as not
			// removable.
			if( regionRow != nullptr && !IsCovered( image.Runs[i], regionRow ) ) {
				outside[root] = 1;
			}
		}
	}
	if( garbageSize == OwnGarbageSize ) {
		// The estimate looks at the areas of the whole image, including those outside the region.
		// A negative estimate leaves the image unchanged.
		const Twk::CPtr<Image::IImageInfo> info = source->GetImageInfo();
		Image::CGarbageSizeHistogram histogram( info->GetHorizontalResolution(), info->GetVerticalResolution() );
		for( size_t i = 0; i < runCount; i++ ) {
			// A run that is its own root stands for its area, so each area enters the histogram
			// once.
			if( rootOf[i] == static_cast<int32_t>( i ) ) {
				histogram.AddArea( pixels[i] );
			}
		}
		garbageSize = histogram.EstimateGarbageSize();
		if( garbageSize < 0 ) {
			return source;
		}
	}
	const auto removed = [&]( int32_t run ) {
		const int32_t root = rootOf[run];
		// The limit is inclusive: with a garbage size of 3, an area of 3 pixels goes and one of 4
		// stays.
		return pixels[root] <= garbageSize && outside[root] == 0;
	};
	bool any = false;
	for( size_t i = 0; i < runCount && !any; i++ ) {
		any = removed( static_cast<int32_t>( i ) );
	}
	if( !any ) {
		return source;
	}
	const Twk::CPtr<Image::IImageInfo> info = ResultInfo( source, size );
	const Twk::CPtr<IImage> result = Image::CreateMemoryImageFromInfo( info.Ptr(), Image::ICT_BlackWhite, 4 );
	const auto writer = Image::GetTypedImageWriter<CRleStroke>( result.Ptr() );
	for( int y = 0; y < size.cy; y++ ) {
		// Removal only drops runs, so the source's run count plus the terminator is room enough
		// for the row.
		CRleStroke* out = writer->GetLineBuffer( y, image.Count( y ) + 1 );
		for( int32_t i = image.First[y]; i < image.First[y + 1]; i++ ) {
			if( !removed( i ) ) {
				*out++ = image.Runs[i];
			}
		}
		*out++ = Image::RleTerminator;
		writer->CommitLine( y, out );
		writer->ReleaseLine( y );
	}
	return result;
}

class CGarbageRemovalTransformer : public Image::CSizeKeepingImageTransformer {
public:
	Twk::CPtr<IImage> Transform( IImage* source, Twk::IObject* params, Image::ICompoundCoordinatesConverter* chain ) override
	{
		CheckBlackWhite( source );
		const Image::IGarbageRemovalParams& settings = ParamsOf<Image::IGarbageRemovalParams>( params );
		const int32_t garbageSize = settings.GetGarbageSize();
		TWK_ASSERT( garbageSize >= OwnGarbageSize );
		const Twk::CPtr<Image::IRegion> region = RegionInImage( settings.GetRegion(), ImageSize( source ) );
		Twk::CPtr<IImage> result = RemoveGarbageAreas( source, region.Ptr(), garbageSize );
		// The step is added to the chain even when the source came back unchanged.
		Image::AppendStepConverter( *this, source, params, chain );
		return result;
	}
};

///////////////////////////////////////////////////////////////////////////////
// Isolated points.

class CIsolatedPointsRemovalParams : public Image::IIsolatedPointsRemovalParams {
public:
	Twk::CPtr<Image::IRegion> GetRegion() const override { return region; }
	void SetRegion( Image::IRegion* value ) override { region = value; }
	bool GetFillLoneWhitePixels() const override { return fillWhite; }
	void SetFillLoneWhitePixels( bool fill ) override { fillWhite = fill; }
	void Serialize( Twk::CArchive& archive ) override
	{
		const int version = archive.SerializeVersion( 1 );
		Twk::CPtr<Image::IRegion> loaded = region;
		SerializeRegion( archive, loaded );
		// Version 0 filled lone white pixels always.
		bool fill = archive.IsStoring() ? fillWhite : true;
		// An archive of version 0 holds no flag, so the preset true stands when it is loaded,
		// whereas a new object starts with false.
		if( version >= 1 ) {
			archive.Serialize( fill );
		}
		region = loaded;
		fillWhite = fill;
	}

private:
	Twk::CPtr<Image::IRegion> region;
	bool fillWhite = false;
};

// Row y of the result: row y of the source with, inside the region, the
// black pixels whose eight neighbours are all white turned white and, with
// fillWhite, the white pixels whose eight neighbours are all black turned black.
class CIsolatedPointsFetcher : public CBandFetcher<CRleStroke> {
public:
	// The fetcher holds references to the source and the region because ComputeBand reads both
	// whenever it is called. Of the two scratch lines, the first takes a row's changes and the
	// second those changes cut to the region.
	CIsolatedPointsFetcher( IImage* source, const Twk::CSize& size, const Twk::CPtr<Image::IRegion>& region, bool fillWhite ) :
		CBandFetcher<CRleStroke>( size.cx, size.cy ),
		source( source ),
		region( region ),
		fillWhite( fillWhite ),
		scratch( size.cx, 2 )
	{
	}

protected:
	// Changes are decided from source rows alone, never from rows already written, so a flipped
	// pixel does not affect its neighbours and the result does not depend on where bands begin.
	void ComputeBand( int first, int last, Image::IRLEImageWriter& writer ) override
	{
		const auto reader = Image::GetTypedImageReader<CRleStroke>( source.Ptr() );
		// Three rows of 0 and 1 bytes with a white pixel before and after, for
		// rows y - 1, y and y + 1; rows outside the image are white.
		const size_t rowBytes = static_cast<size_t>( width ) + 2;
		std::vector<uint8_t> rows( 3 * rowBytes );
		std::vector<uint8_t> columns( rowBytes );
		std::vector<uint8_t> flips( static_cast<size_t>( width ) );
		// A ring of three slots: adding 3 keeps row -1 valid, in slot 2. Row 2 later takes that
		// slot over, when row -1 is no longer needed.
		const auto rowOf = [&]( int y ) { return rows.data() + static_cast<size_t>( ( y + 3 ) % 3 ) * rowBytes; };
		const auto unpack = [&]( int y ) {
			uint8_t* row = rowOf( y );
			// Clearing removes the slot's former row and also supplies the white margin and the
			// white rows outside the image.
			std::memset( row, 0, rowBytes );
			if( y >= 0 && y < height ) {
				for( const CRleStroke* run = reader->GetLine( y ); !Image::IsTerminator( *run ); run++ ) {
					std::memset( row + 1 + run->Start, 1, static_cast<size_t>( run->End - run->Start ) );
				}
				reader->ReleaseLine( y );
			}
		};
		// The loop loads only the row below, so the row before the band and its first row must be
		// in place beforehand.
		unpack( first - 1 );
		unpack( first );
		for( int y = first; y < last; y++ ) {
			unpack( y + 1 );
			const uint8_t* up = rowOf( y - 1 );
			const uint8_t* middle = rowOf( y );
			const uint8_t* down = rowOf( y + 1 );
			for( size_t x = 0; x < rowBytes; x++ ) {
				columns[x] = static_cast<uint8_t>( up[x] + middle[x] + down[x] );
			}
			// The 3 x 3 sum is 1 around a lone black pixel, 8 around a lone white one.
			const int whiteSum = fillWhite ? 8 : -1;
			for( int x = 0; x < width; x++ ) {
				// The margin shifts indices by one, so these three columns are centred on pixel x.
				// A lone black pixel gives 0 + 1 + 0 = 1; a diagonal neighbour makes it 2 and the
				// pixel stays. A lone white one gives 3 + 2 + 3 = 8, which a pixel on the image's
				// edge cannot reach. The value -1 matches no sum and so switches the white case
				// off.
				const int sum = columns[x] + columns[x + 1] + columns[x + 2];
				const int self = middle[x + 1];
				flips[x] = static_cast<uint8_t>( ( self == 1 && sum == 1 ) | ( self == 0 && sum == whiteSum ) );
			}
			CRleStroke* changes = scratch[0];
			RunsFromMask( flips.data(), width, changes );
			if( region != nullptr ) {
				// The region limits which pixels change, not which neighbours count: a black pixel
				// just outside it still protects one inside.
				Image::IntersectRleLines( scratch[0], region->GetRLELine( y ), scratch[1] );
				changes = scratch[1];
			}
			const CRleStroke* line = reader->GetLine( y );
			// The exclusive or flips both kinds at once, black to white and white to black. The
			// source line is released only after the row has been written from it.
			WriteRow( writer, y, [&]( CRleStroke* row ) { return Image::XorRleLines( line, changes, row ); } );
			reader->ReleaseLine( y );
		}
	}

private:
	const Twk::CPtr<IImage> source;
	const Twk::CPtr<Image::IRegion> region;
	const bool fillWhite;
	CRleScratch scratch;
};

// A row of the result needs just three source rows, so a fetcher can compute it band by band.
// Garbage areas may span any number of rows, which is why the other transformer reads the whole
// image first.
class CIsolatedPointsFilter : public Image::CSizeKeepingImageTransformer {
public:
	Twk::CPtr<IImage> Transform( IImage* source, Twk::IObject* params, Image::ICompoundCoordinatesConverter* chain ) override
	{
		CheckBlackWhite( source );
		const Twk::CSize size = ImageSize( source );
		const Image::IIsolatedPointsRemovalParams& settings = ParamsOf<Image::IIsolatedPointsRemovalParams>( params );
		const Twk::CPtr<Image::IRegion> region = RegionInImage( settings.GetRegion(), size );
		const Twk::CPtr<Image::IImageInfo> info = ResultInfo( source, size );
		const Twk::CPtr<CIsolatedPointsFetcher> fetcher( new CIsolatedPointsFetcher( source, size, region, settings.GetFillLoneWhitePixels() ) );
		Twk::CPtr<IImage> result = CreateCachedImage( Image::ICT_BlackWhite, info.Ptr(), fetcher.Ptr() );
		Image::AppendStepConverter( *this, source, params, chain );
		return result;
	}
};

TWK_REGISTER_CLASS( CGarbageRemovalParams, u"Image.GarbageRemovalParams" );
TWK_REGISTER_CLASS( CGarbageRemovalTransformer, u"Image.GarbageRemovalTransformer" );
TWK_REGISTER_CLASS( CIsolatedPointsRemovalParams, u"Image.IsolatedPointsRemovalParams" );
TWK_REGISTER_CLASS( CIsolatedPointsFilter, u"Image.IsolatedPointsFilter" );

} // namespace

} // namespace ImageSiblings
