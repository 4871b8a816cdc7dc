/*
 * Makes the labelled samples for the page models, in two stages. The request functions derive each
 * sample's settings from a first seed and its number, mixing remainders of the number with draws
 * from a generator of its own. The Add functions then render the requests, pass them through the
 * classifiers' own preparation and put features, label and group into a dataset. The judging uses
 * the same requests, labels and image conversions, so a change here moves both the fitted models
 * and their measured quality.
 */
#include "tools/page-models/PageSamples.h"

#include "image/forms/CheckmarkClassifier.h"
#include "image/model/ImagesCreator.h"
#include "image/module/Image.h"
#include "image/quality/TranslucentTextPageClassifier.h"
#include "image/quality/TypographicRasterClassifier.h"

#include "platform/ml/FloatVector.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>
#include <random>

namespace PageModels {

namespace {

// Show-through darkness that makes a pixel part of the other side's text,
// and the shares of a tile's pixels that make it translucent or clean.
constexpr float ShownLevel = 1.0f;
// The gap between the two shares leaves tiles with a little show-through unlabelled, instead of
// teaching either class with them.
constexpr double TranslucentShare = 0.08;
constexpr double CleanShare = 0.01;

// A value from low up to but not including high. Each call advances the generator, so adding or
// moving a draw changes the values drawn after it.
double Uniform( std::mt19937& random, double low, double high )
{
	return std::uniform_real_distribution<double>( low, high )( random );
}

} // namespace

// Copies an 8-bit matrix into a library image: black and white on request, otherwise colour for
// three channels and gray for the rest. Black and white needs one channel, as the loop reads one
// byte per pixel and takes each nonzero one as black.
Twk::CPtr<Image::IImage> MatImage( const cv::Mat& mat, bool blackWhite )
{
	const Image::TImageColorType type = blackWhite ? Image::ICT_BlackWhite : ( mat.channels() == 3 ? Image::ICT_Color : Image::ICT_Gray );
	const Twk::CPtr<Image::IImage> image = Image::GetImagesCreator()->CreateMemoryImage( mat.cols, mat.rows, 300, type, 4 );
	if( blackWhite ) {
		const auto writer = Image::GetTypedImageWriter<Image::CRleStroke>( image.Ptr() );
		for( int y = 0; y < mat.rows; y++ ) {
			Image::CRleStroke* out = writer->GetLineBuffer( y );
			const uint8_t* row = mat.ptr( y );
			for( int x = 0; x < mat.cols; ) {
				if( row[x] == 0 ) {
					x++;
					continue;
				}
				// A stroke runs from its first black column to the one after its last: the row 0
				// 255 255 0 255 gives 1 to 3 and 4 to 5. The width is tested before the pixel, so
				// a run touching the right edge ends at the width. The columns must fit in 16
				// signed bits.
				const int start = x;
				while( x < mat.cols && row[x] != 0 ) {
					x++;
				}
				*out++ = Image::CRleStroke{ static_cast<int16_t>( start ), static_cast<int16_t>( x ) };
			}
			*out++ = Image::RleTerminator;
			// The line's end is passed after the terminator, which a row without any black has as
			// well.
			writer->CommitLine( y, out );
			writer->ReleaseLine( y );
		}
		return image;
	}
	const Twk::CPtr<Image::IImageWriter> writer = image->GetImageWriter();
	for( int y = 0; y < mat.rows; y++ ) {
		void* row = type == Image::ICT_Gray ? static_cast<void*>( Twk::CheckedCast<Image::IGrayImageWriter>( writer.Ptr() )->GetLineBuffer( y ) )
											: static_cast<void*>( Twk::CheckedCast<Image::IRGBImageWriter>( writer.Ptr() )->GetLineBuffer( y ) );
		// Copied row by row with only the pixels' own bytes, 1 or 3 for each, as the rows of the
		// two sides may be spaced differently.
		std::memcpy( row, mat.ptr( y ), mat.elemSize() * static_cast<size_t>( mat.cols ) );
		writer->ReleaseLine( y );
	}
	return image;
}

// The gray samples hold darkness and the colour image brightness, so values are turned over: 200
// becomes 55 in all three channels, whose order then does not matter.
cv::Mat RgbTwin( const cv::Mat& gray )
{
	const cv::Mat bright = 255 - gray;
	cv::Mat rgb;
	cv::merge( std::vector<cv::Mat>{ bright, bright, bright }, rgb );
	return rgb;
}

// The remainders of the number have different periods, so sizes, layouts, faces, photos and tables
// meet in changing combinations. With first seed 300, sheet 3 has seed 303, 1280 x 1536 pixels,
// two columns, no serifs, no photo, a table and a shifted paper tone.
std::vector<CSheetRequest> SheetRequests( unsigned firstSeed, int count )
{
	const cv::Size sizes[] = { { 1280, 1536 }, { 1536, 2048 }, { 2048, 2560 }, { 1280, 1536 }, { 1536, 2048 }, { 2048, 2560 }, { 1536, 2048 }, { 2480, 3508 } };
	const RenderedPages::TLayout layouts[] = { RenderedPages::TLayout::OneColumn, RenderedPages::TLayout::TwoColumns, RenderedPages::TLayout::ThreeColumns };
	std::vector<CSheetRequest> sheets;
	for( int i = 0; i < count; i++ ) {
		const unsigned seed = firstSeed + static_cast<unsigned>( i );
		// Each sheet has its own generator, so its draws depend on its seed alone and not on how
		// many sheets are asked for. The unsigned product may wrap.
		std::mt19937 random( seed * 2654435761u + 17u );
		CSheetRequest sheet;
		RenderedPages::CPageRequest& front = sheet.Front;
		front.Seed = seed;
		front.Width = sizes[static_cast<size_t>( i ) % 8].width;
		front.Height = sizes[static_cast<size_t>( i ) % 8].height;
		// Halving the number gives an even sheet and the odd one after it the same layout, so the
		// layout does not tell show-through from the others.
		front.Layout = layouts[static_cast<size_t>( i / 2 ) % 3];
		front.PointSize = Uniform( random, 8, 14 );
		front.Serif = i % 3 != 0;
		front.Photo = i % 5 == 1 || i % 5 == 2;
		front.Table = i % 7 == 3 || i % 7 == 4;
		sheet.BackSeed = seed + 10000;
		RenderedPages::CShowThroughRequest& shine = sheet.ShowThrough;
		// Even sheets get the other side's ink. Of the odd ones, remainders 1 and 5 by 8 get a
		// tinted area, 3 a paper shift, and 7 stays plain: these are the look-alikes that must be
		// told from show-through.
		if( i % 2 == 0 ) {
			shine.InkShare = Uniform( random, 0.08, 0.25 );
			shine.BlurSigma = Uniform( random, 1, 3 );
		} else if( i % 4 == 1 ) {
			shine.Tint = Uniform( random, 15, 50 );
			shine.TintLeft = Uniform( random, 0, 0.4 );
			shine.TintRight = Uniform( random, 0.6, 1 );
			shine.TintTop = Uniform( random, 0, 0.5 );
			// The top is below 0.5 and the height at most 0.5, so the area is never empty and does
			// not pass the page's end.
			shine.TintBottom = shine.TintTop + Uniform( random, 0.2, 0.5 );
		} else if( i % 8 == 3 ) {
			shine.PaperShift = Uniform( random, 5, 25 );
		}
		sheets.push_back( sheet );
	}
	return sheets;
}

// Renders the front and lays the other side under it. A sheet that is not translucent needs no
// other side, so the front is passed in its place and a second rendering is saved.
RenderedPages::CShowThroughPage RenderSheet( const CSheetRequest& request )
{
	const RenderedPages::CRenderedPage front = RenderedPages::RenderPage( request.Front );
	if( !request.IsTranslucent() ) {
		return RenderedPages::ComposeShowThrough( front, front, request.ShowThrough );
	}
	RenderedPages::CPageRequest back = request.Front;
	// The copied request keeps the page size; another seed gives the back a text of its own.
	back.Seed = request.BackSeed;
	back.NoiseSigma = 0;
	// The other side's text alone shines through.
	back.Photo = false;
	back.Table = false;
	// The back's layout always differs from the front's, so the columns of the two sides do not
	// coincide.
	back.Layout = request.Front.Layout == RenderedPages::TLayout::OneColumn ? RenderedPages::TLayout::TwoColumns : RenderedPages::TLayout::OneColumn;
	return RenderedPages::ComposeShowThrough( front, RenderedPages::RenderPage( back ), request.ShowThrough );
}

// Gives 1 for translucent, 0 for clean and -1 for a tile to leave out. Of 10000 pixels, 800 shown
// give 1, 99 give 0, and 100 to 799 give -1. On a sheet that is not translucent each tile is 0,
// whatever tint it has. The tile must lie inside the sheet.
int TileLabel( const RenderedPages::CShowThroughPage& sheet, const cv::Rect& tile, bool translucent )
{
	if( !translucent ) {
		return 0;
	}
	const double share = cv::countNonZero( sheet.ShowThrough( tile ) >= ShownLevel ) / static_cast<double>( tile.area() );
	return share >= TranslucentShare ? 1 : ( share < CleanShare ? 0 : -1 );
}

// Takes the classifier's grid of tiles and extra ones at random places, so the head also sees text
// cut at other offsets. The page is prepared once and the tiles are taken from it.
void AddTileSamples( const CSheetRequest& request, const CFrontNetwork& front, int extra, int group, Fit::CDataset& samples )
{
	using Image::CTranslucentTextPageClassifier;
	const RenderedPages::CShowThroughPage sheet = RenderSheet( request );
	const Twk::CPtr<Image::IImage> page = CTranslucentTextPageClassifier::TilePage( MatImage( sheet.Gray ).Ptr() );
	Twk::CArray<Twk::CRect> tiles = CTranslucentTextPageClassifier::TileRects( sheet.Gray.cols, sheet.Gray.rows );
	std::mt19937 random( static_cast<unsigned>( group ) * 40503u + 1u );
	// Both ends can be drawn, so a tile may touch the right edge but not cross it. The sheet must
	// be at least one tile wide and high.
	std::uniform_int_distribution<int> left( 0, sheet.Gray.cols - CTranslucentTextPageClassifier::TileSide );
	std::uniform_int_distribution<int> top( 0, sheet.Gray.rows - CTranslucentTextPageClassifier::TileSide );
	for( int i = 0; i < extra; i++ ) {
		tiles.emplace_back( Twk::CPoint( left( random ), top( random ) ), Twk::CSize( CTranslucentTextPageClassifier::TileSide, CTranslucentTextPageClassifier::TileSide ) );
	}
	for( const Twk::CRect& tile : tiles ) {
		const int label = TileLabel( sheet, cv::Rect( tile.left, tile.top, tile.Width(), tile.Height() ), request.IsTranslucent() );
		if( label >= 0 ) {
			samples.Add( front.Features( CTranslucentTextPageClassifier::NetworkTile( page.Ptr(), tile ).Ptr() ), label, group );
		}
	}
}

// Boxes of one round of four share the thickness and differ in the mark, so no thickness belongs
// to one mark. With first seed 1000, box 5 has seed 1005, mark 1, side 30 + 39 = 69, thickness 3,
// a label and noise 2.
std::vector<RenderedPages::CCheckBoxRequest> CheckBoxRequests( unsigned firstSeed, int count )
{
	std::vector<RenderedPages::CCheckBoxRequest> requests;
	for( int i = 0; i < count; i++ ) {
		RenderedPages::CCheckBoxRequest r;
		r.Seed = firstSeed + static_cast<unsigned>( i );
		r.Mark = static_cast<RenderedPages::TCheckMark>( i % 4 );
		r.Side = 30 + static_cast<int>( ( r.Seed * 37u ) % 41u );
		r.Thickness = 2 + ( i / 4 ) % 3;
		r.Label = i % 3 != 0;
		r.NoiseSigma = 2 + ( i % 5 );
		requests.push_back( r );
	}
	return requests;
}

Twk::CPtr<Image::IImage> CheckBoxImage( const RenderedPages::CCheckBox& box, size_t index )
{
	// Four boxes in a row hold the four marks, so each kind of image comes with each mark. Boxes
	// 12 to 15 are black and white and 16 to 19 colour; 76 to 79 fit both rules, and black and
	// white wins.
	const size_t group = index / 4;
	if( group % 4 == 3 ) {
		return MatImage( box.Gray > 110, true );
	}
	return group % 5 == 4 ? MatImage( RgbTwin( box.Gray ) ) : MatImage( box.Gray );
}

void AddCheckBoxSamples( const std::vector<RenderedPages::CCheckBoxRequest>& requests, const CFrontNetwork& front, int group, Fit::CDataset& samples )
{
	Image::CCheckmarkClassifier classifier;
	for( size_t i = 0; i < requests.size(); i++ ) {
		const RenderedPages::CCheckBox box = RenderedPages::RenderCheckBox( requests[i] );
		Twk::CPtr<Image::IImage> prepared;
		const cv::Rect& r = box.Given;
		classifier.PrepareImage( prepared, CheckBoxImage( box, i ).Ptr(), Twk::CRect( r.x, r.y, r.x + r.width, r.y + r.height ) );
		// Each box is a group of its own, unlike the tiles of a sheet.
		samples.Add( front.Features( prepared.Ptr() ), static_cast<int>( requests[i].Mark ), group + static_cast<int>( i ) );
	}
}

// Half of the blocks are screened; photos, tints and text are the other half. Text is cut from
// pages rendered once at the start, the rest is rendered block by block.
std::vector<CBlockSample> RasterBlocks( unsigned firstSeed, int count )
{
	using RenderedPages::TBlockKind;
	// Text from three rendered pages of other sizes and faces.
	std::vector<cv::Mat> texts;
	for( unsigned k = 0; k < 3; k++ ) {
		RenderedPages::CPageRequest request;
		request.Width = 1536;
		request.Height = 2048;
		request.Seed = firstSeed + 500 + k;
		request.PointSize = 8 + 3 * k;
		request.Serif = k != 1;
		request.Layout = k == 2 ? RenderedPages::TLayout::TwoColumns : RenderedPages::TLayout::OneColumn;
		const RenderedPages::CRenderedPage page = RenderedPages::RenderPage( request );
		// The matrix only borrows the page's pixels, so they are cloned before the page goes at
		// the end of the round. The const_cast serves the constructor; nothing is written.
		texts.push_back( cv::Mat( page.Height, page.Width, CV_8UC1, const_cast<uint8_t*>( page.Gray.data() ) ).clone() );
	}
	const TBlockKind kinds[] = { TBlockKind::Screened, TBlockKind::Screened, TBlockKind::Screened, TBlockKind::Screened,
		TBlockKind::Photo, TBlockKind::Tint, TBlockKind::Text, TBlockKind::Photo };
	const double angles[] = { 0, 15, 45, 75 };
	std::vector<CBlockSample> blocks;
	for( int i = 0; i < count; i++ ) {
		const unsigned seed = firstSeed + static_cast<unsigned>( i );
		std::mt19937 random( seed * 2246822519u + 7u );
		CBlockSample sample;
		sample.Kind = kinds[static_cast<size_t>( i ) % 8];
		const int width = static_cast<int>( Uniform( random, 40, 300 ) );
		const int height = static_cast<int>( Uniform( random, 30, 250 ) );
		if( sample.Kind == TBlockKind::Text ) {
			// Text comes once in eight blocks, so the count of rounds picks the page: blocks 6, 14
			// and 22 use pages 0, 1 and 2.
			const cv::Mat& page = texts[static_cast<size_t>( i / 8 ) % 3];
			// Keeps 150 pixels from the page's edges. The largest block still fits: 1536 - 150 -
			// 299 = 1087 is well above 150.
			const cv::Rect rect( static_cast<int>( Uniform( random, 150, page.cols - 150 - width ) ),
				static_cast<int>( Uniform( random, 150, page.rows - 150 - height ) ), width, height );
			sample.Gray = page( rect ).clone();
		} else {
			RenderedPages::CBlockRequest request;
			request.Kind = sample.Kind;
			request.Width = width;
			request.Height = height;
			request.Lpi = Uniform( random, 65, 150 );
			request.AngleDegrees = angles[static_cast<size_t>( i / 8 ) % 4];
			// In a round, screened blocks 0 and 1 have round dots and 2 and 3 elliptical ones;
			// only block 1 is flat.
			request.Dot = ( i / 2 ) % 2 == 0 ? RenderedPages::TDotShape::Round : RenderedPages::TDotShape::Elliptical;
			request.Flat = i % 8 == 1;
			request.Tone = Uniform( random, 0.1, 0.8 );
			request.BlurSigma = Uniform( random, 0.4, 1.0 );
			request.NoiseSigma = Uniform( random, 2, 5 );
			request.Seed = seed;
			sample.Gray = RenderedPages::RenderBlock( request );
		}
		blocks.push_back( std::move( sample ) );
	}
	return blocks;
}

void AddRasterSamples( const std::vector<CBlockSample>& blocks, int group, Fit::CDataset& samples )
{
	using Image::CTypographicRasterClassifier;
	for( size_t i = 0; i < blocks.size(); i++ ) {
		const cv::Mat& gray = blocks[i].Gray;
		Twk::CArray<Orlix::CSparseFloatVector> vectors;
		CTypographicRasterClassifier::ComputeFeatures( MatImage( gray ).Ptr(), { Twk::CRect( 0, 0, gray.cols, gray.rows ) }, vectors );
		const Orlix::CFloatVectorDesc desc = vectors[0].GetDesc();
		// The classifier's gate decides on such blocks, so the linear model is not fitted on them.
		if( desc.GetValue( 0 ) < CTypographicRasterClassifier::LeastMidShare ) {
			continue;
		}
		std::vector<float> features( CTypographicRasterClassifier::FeatureCount );
		for( int k = 0; k < CTypographicRasterClassifier::FeatureCount; k++ ) {
			features[static_cast<size_t>( k )] = desc.GetValue( k );
		}
		// The group follows the block's position, so a skipped block leaves a gap and the later
		// ones keep their numbers.
		samples.Add( features, blocks[i].Kind == RenderedPages::TBlockKind::Screened ? 1 : 0, group + static_cast<int>( i ) );
	}
}

} // namespace PageModels
