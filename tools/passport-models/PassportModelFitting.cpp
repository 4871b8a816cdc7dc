/*
 * Turns rendered passport spreads into labelled feature vectors for two page networks, and a
 * finished linear fit back into such a network. CollectSamples renders the listed spreads, maps
 * the true page corners into the working image, cuts right and wrong pages through the finder's
 * own extraction and stores their pooled floats. The caller does the fitting between
 * CollectSamples and FittedPageClassifier. Fitted weights enter the network unchanged, so Features
 * must keep the value range and the order that the network's pooling layer hands to its dense
 * layer.
 */
#include "tools/passport-models/PassportModelFitting.h"

#include "image/identity/PassportFinderNew.h"
#include "image/model/ImageInfo.h"
#include "image/model/ImageInfoEditor.h"
#include "image/model/ImageSize.h"
#include "image/model/ImagesCreator.h"
#include "image/module/Image.h"
#include "image/module/Module.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/StretchTransformer.h"

#include "core/drennix/geometry/Point.h"

#include "examples/pages/PhotoScenes.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

namespace PassportModels {

namespace {

using Image::CPassportFinderNew;

// Page 0 spans 0 to 88 down the spread and page 1 spans 88 to 176, with the fold at 88. The
// homography takes up the unit, so only the proportion of height to width matters.
constexpr double PageHeightMm = 88;
constexpr double SpreadWidthMm = 125;
// The orientation code of each quarter turn of the camera.
constexpr int32_t CodeOfTurn[4] = { 2, 1, 3, 0 };
// The pages of other quadrangles and codes a spread gives each network.
constexpr int NegativesPerSpread = 13;

using CQuad = std::array<cv::Point2d, 4>;

// Top-left, top-right, bottom-left, bottom-right by their place on the image.
CQuad RowByRow( CQuad quad )
{
	// The two smallest y must belong to the upper edge, which holds while the page is near a
	// quarter turn. Corners (10,5), (90,0), (95,60), (5,65) become (10,5), (90,0), (5,65),
	// (95,60).
	std::sort( quad.begin(), quad.end(), []( const cv::Point2d& a, const cv::Point2d& b ) { return a.y < b.y; } );
	if( quad[0].x > quad[1].x ) {
		std::swap( quad[0], quad[1] );
	}
	if( quad[2].x > quad[3].x ) {
		std::swap( quad[2], quad[3] );
	}
	return quad;
}

// Expects RowByRow's order: index 2 is the bottom left here, so corners given in ring order would
// swap the lower two.
Twk::CPtr<Image::ISheetHypotesis> SheetOf( const CQuad& quad )
{
	const Twk::CPtr<Image::ISheetHypotesis> sheet = new Image::CSheetHypotesis;
	const auto point = []( const cv::Point2d& p ) { return Twk::CPoint( static_cast<int>( std::lround( p.x ) ), static_cast<int>( std::lround( p.y ) ) ); };
	sheet->SetTopLeft( point( quad[0] ) );
	sheet->SetTopRight( point( quad[1] ) );
	sheet->SetBottomLeft( point( quad[2] ) );
	sheet->SetBottomRight( point( quad[3] ) );
	return sheet;
}

// Scales about the mean of the corners and then shifts, so the shift is not scaled. The corner
// order is kept, so the result needs no second RowByRow.
CQuad Moved( const CQuad& quad, cv::Point2d shift, double scale )
{
	const cv::Point2d centre = ( quad[0] + quad[1] + quad[2] + quad[3] ) / 4;
	CQuad moved;
	for( size_t i = 0; i < 4; i++ ) {
		moved[i] = centre + ( quad[i] - centre ) * scale + shift;
	}
	return moved;
}

// The pooled floats of a page image, as the fitted network sees them.
std::vector<float> Features( Image::IImage* page )
{
	const Twk::CPtr<Image::IImage> stretched = Image::StretchImageToSize( page, Twk::CSize( PageSide, PageSide ), 0, 0, 0, nullptr );
	std::vector<double> sums( FeatureCount, 0.0 );
	const int cells = PageSide / FittedPoolSide;
	const Twk::CPtr<Image::IRGBImageReader> reader = Image::GetRGBImageReader( stretched.Ptr() );
	for( int y = 0; y < PageSide; y++ ) {
		const uint8_t* bytes = reinterpret_cast<const uint8_t*>( reader->GetLine( y ) );
		for( int x = 0; x < PageSide; x++ ) {
			for( int channel = 0; channel < 3; channel++ ) {
				// Cells run row by row with the channel fastest, as the dense layer's weights
				// expect: y = 25, x = 47, channel 2 gives ( 2 * 8 + 4 ) * 3 + 2 = 62.
				const size_t cell = static_cast<size_t>( ( ( y / FittedPoolSide ) * cells + x / FittedPoolSide ) * 3 + channel );
				// Byte 0 becomes -1 and byte 255 becomes 1.
				sums[cell] += 2.0 * bytes[x * 3 + channel] / 255.0 - 1.0;
			}
		}
		reader->ReleaseLine( y );
	}
	std::vector<float> features( FeatureCount );
	for( size_t i = 0; i < sums.size(); i++ ) {
		features[i] = static_cast<float>( sums[i] / ( FittedPoolSide * FittedPoolSide ) );
	}
	return features;
}

// Both page images of the pages with the code, as the check extracts them.
std::array<Twk::CPtr<Image::IImage>, 2> Pages( Image::IImage* working, const CQuad& first, const CQuad& second, int32_t layout, int32_t code )
{
	const Twk::CPtr<Image::IPassportHypotesis> hypothesis = new Image::CPassportHypotesis;
	hypothesis->SetLayout( layout );
	hypothesis->SetOrientation( code );
	// The corners are relabelled by the same code that is set as the orientation, so a wrong code
	// still makes a consistent hypothesis, only of a turned page.
	hypothesis->SetFirstSheet( CPassportFinderNew::RelabelPageCorners( SheetOf( first ).Ptr(), code ).Ptr() );
	hypothesis->SetSecondSheet( CPassportFinderNew::RelabelPageCorners( SheetOf( second ).Ptr(), code ).Ptr() );
	std::array<Twk::CPtr<Image::IImage>, 2> pages;
	CPassportFinderNew().ExtractPages( working, hypothesis.Ptr(), pages[0], pages[1] );
	return pages;
}

} // namespace

std::vector<CSpreadSeed> SpreadSeeds( unsigned first, int count )
{
	std::vector<CSpreadSeed> seeds;
	for( int i = 0; i < count; i++ ) {
		for( int turn = 0; turn < 4; turn++ ) {
			// Seeds run on without gaps: first = 5000 and count = 10 use 5000 to 5039. Two calls
			// share no spread only if their first seeds lie at least 4 * count apart.
			seeds.push_back( CSpreadSeed{ turn * 90, first + static_cast<unsigned>( i * 4 + turn ) } );
		}
	}
	return seeds;
}

// Appends 26 samples per spread to each set: 13 copies of the true page and 13 negatives, which
// are the other page, 3 wrong codes of 2 pages, 5 moves and 1 table cut. NegativesPerSpread must
// follow any change to these. Groups count from 0 in each call, so filling one set by two calls
// would give different spreads the same group.
void CollectSamples( const std::vector<CSpreadSeed>& spreads, Fit::CDataset& firstPages, Fit::CDataset& secondPages )
{
	int group = 0;
	for( const CSpreadSeed& spread : spreads ) {
		PhotoScenes::CSceneRequest request;
		request.Document = PhotoScenes::TDocument::PassportSpread;
		std::mt19937 random( spread.Seed );
		request.Width = 1200;
		request.Height = 900;
		request.Seed = spread.Seed;
		PhotoScenes::CSceneSetup setup = PhotoScenes::DrawSetup( request );
		// The roll stays within 5 degrees of the quarter turn because RowByRow, the fold test and
		// CodeOfTurn all rely on the spread lying nearly upright or sideways.
		setup.Camera.RollDegrees = spread.Turn + std::uniform_real_distribution<double>( -5, 5 )( random );
		setup.Camera.TiltDegrees = std::min( setup.Camera.TiltDegrees, 20.0 );
		setup.Camera.FrameShare = std::max( setup.Camera.FrameShare, 0.35 );
		setup.Degradations.Occlusion = PhotoScenes::TOcclusion::None;
		const PhotoScenes::CPhotoScene scene = PhotoScenes::RenderScene( setup );
		const cv::Mat& rgb = scene.Rgb;
		const Twk::CPtr<Image::IImage> image = Image::GetImagesCreator()->CreateHeapRasterImage( nullptr, Image::ICT_Color,
			Image::GetImageInfoEditor()->CreateImageInfo( rgb.cols, rgb.rows, 300, 300 ).Ptr(), true );
		{
			// The block ends the writer's life before PrepareImage reads the image.
			const Twk::CPtr<Image::IRGBImageWriter> writer = Image::GetRGBImageWriter( image.Ptr() );
			for( int y = 0; y < rgb.rows; y++ ) {
				std::memcpy( writer->GetLineBuffer( y ), rgb.ptr( y ), static_cast<size_t>( rgb.cols ) * 3 );
				writer->ReleaseLine( y );
			}
		}
		const Twk::CPtr<Image::ICompoundCoordinatesConverter> chain =
			Image::CreateObject<Image::ICompoundCoordinatesConverter>( u"Image.CompoundCoordinatesConverter" );
		Twk::CPtr<Image::IImage> working;
		// Has to run before map is used: it fills the chain that carries photo coordinates to the
		// working image.
		CPassportFinderNew().PrepareImage( working, image.Ptr(), CPassportFinderNew::WorkingImageSize, chain.Ptr() );

		// Clockwise from the top left, the order in which the scene's DocumentCorners are paired
		// with them below.
		const cv::Point2f millimetres[4] = { { 0, 0 }, { float( SpreadWidthMm ), 0 }, { float( SpreadWidthMm ), float( 2 * PageHeightMm ) },
			{ 0, float( 2 * PageHeightMm ) } };
		cv::Point2f seen[4];
		for( int i = 0; i < 4; i++ ) {
			seen[i] = scene.DocumentCorners[static_cast<size_t>( i )];
		}
		const cv::Mat homography = cv::getPerspectiveTransform( millimetres, seen );
		// Goes from millimetres on the spread to the photo by the homography, then to the working
		// image by the chain.
		const auto map = [&]( double x, double y ) {
			std::vector<cv::Point2d> in{ { x, y } };
			std::vector<cv::Point2d> out;
			cv::perspectiveTransform( in, out, homography );
			const Drennix::Geometry::CFPoint f = chain->ForwardPosition( Drennix::Geometry::CFPoint( out[0].x, out[0].y ) );
			return cv::Point2d( f.x, f.y );
		};
		std::array<CQuad, 2> pages;
		for( int page = 0; page < 2; page++ ) {
			const double top = page * PageHeightMm;
			pages[static_cast<size_t>( page )] = CQuad{ map( 0, top ), map( SpreadWidthMm, top ), map( SpreadWidthMm, top + PageHeightMm ), map( 0, top + PageHeightMm ) };
		}
		const cv::Point2d foldA = map( 0, PageHeightMm );
		const cv::Point2d foldB = map( SpreadWidthMm, PageHeightMm );
		// The fold is a vertical line on the image when its ends differ more in y than in x, and
		// the pages then lie side by side.
		const bool vertical = std::abs( foldA.y - foldB.y ) > std::abs( foldA.x - foldB.x );
		const auto centre = []( const CQuad& q ) { return ( q[0] + q[1] + q[2] + q[3] ) / 4; };
		// First means the left or upper page on the image, not page 0 of the document: on a spread
		// turned by 180 degrees page 1 lies above and becomes first.
		const bool zeroFirst = vertical ? centre( pages[0] ).x < centre( pages[1] ).x : centre( pages[0] ).y < centre( pages[1] ).y;
		const CQuad first = RowByRow( pages[zeroFirst ? 0 : 1] );
		const CQuad second = RowByRow( pages[zeroFirst ? 1 : 0] );
		const int32_t layout = vertical ? 1 : 0;
		const int32_t code = CodeOfTurn[spread.Turn / 90];
		Image::IImage* w = working.Ptr();

		const auto add = [&]( Fit::CDataset& data, Image::IImage* page, double label ) {
			const std::vector<float> features = Features( page );
			data.Add( std::span<const float>( features ), label, group );
		};
		const auto truth = Pages( w, first, second, layout, code );
		// The true pages weigh as much as all the others together.
		for( int copy = 0; copy < NegativesPerSpread; copy++ ) {
			add( firstPages, truth[0].Ptr(), 0 );
			add( secondPages, truth[1].Ptr(), 0 );
		}
		// The other page of the same spread is a negative, so that each network learns to tell the
		// two pages apart and not just page from table.
		add( firstPages, truth[1].Ptr(), 1 );
		add( secondPages, truth[0].Ptr(), 1 );
		// The other codes of the fold's direction and of the other one.
		for( int32_t other = 0; other < 4; other++ ) {
			if( other == code ) {
				continue;
			}
			// Codes 0 and 1 belong to a vertical fold (layout 1), codes 2 and 3 to a horizontal
			// one, so the layout changes along with the code.
			const auto wrong = Pages( w, first, second, other < 2 ? 1 : 0, other );
			for( const auto& page : wrong ) {
				add( firstPages, page.Ptr(), 1 );
				add( secondPages, page.Ptr(), 1 );
			}
		}
		// Quadrangles off the pages: shifted by a fifth, scaled, swapped and
		// a page's length onto the table.
		const cv::Point2d across = vertical ? ( centre( second ) - centre( first ) ) : ( centre( second ) - centre( first ) );
		// Both quadrangles move together, by parts of the vector from the first page's centre to
		// the second's. The last move, -across, lays the second quadrangle over the first page and
		// pushes the first one out beyond the spread.
		const struct {
			cv::Point2d Shift;
			double Scale;
		} moves[] = { { across * 0.2, 1.0 }, { -across * 0.2, 1.0 }, { cv::Point2d( 0, 0 ), 0.7 }, { cv::Point2d( 0, 0 ), 1.3 }, { -across, 1.0 } };
		for( const auto& move : moves ) {
			const auto moved = Pages( w, Moved( first, move.Shift, move.Scale ), Moved( second, move.Shift, move.Scale ), layout, code );
			add( firstPages, moved[0].Ptr(), 1 );
			add( secondPages, moved[1].Ptr(), 1 );
		}
		// Here the quadrangles move apart, so both leave the spread by a page's length.
		const auto table = Pages( w, Moved( first, -across, 1.0 ), Moved( second, across, 1.0 ), layout, code );
		add( firstPages, table[0].Ptr(), 1 );
		add( secondPages, table[1].Ptr(), 1 );
		group++;
	}
}

// The fit keeps its free term as the last weight. With 192 features it holds 193 numbers: the
// first 192 become the dense weights and the last the bias.
Twk::CPtr<Image::CCnnPassportCropClassifier> FittedPageClassifier( const Fit::CLinearFit& fit )
{
	CPageNetwork description;
	description.PoolSide = FittedPoolSide;
	description.Weights.assign( fit.Weights.begin(), fit.Weights.end() - 1 );
	description.Biases = { static_cast<float>( fit.Weights.back() ) };
	description.Sigmoid = true;
	return BuildPageClassifier( description );
}

// Returns 0 when no sample has the label, so an empty set cannot pass for a good result. Labels
// are compared exactly, which works because they are stored as plain 0 and 1.
double CheckAccuracy( const Fit::CLinearFit& fit, const Fit::CDataset& samples, double label )
{
	size_t right = 0;
	size_t count = 0;
	for( size_t i = 0; i < samples.Size(); i++ ) {
		if( samples.Label( i ) != label ) {
			continue;
		}
		// p is the chance of not being the page, so a low score means acceptance. With a threshold
		// of 0.4, a score of 0.40 gives 1 - p = 0.401 and is accepted, while 0.41 gives 0.399 and
		// is refused.
		const float p = 1.f / ( 1.f + std::exp( -static_cast<float>( fit.Score( samples.Features( i ) ) ) ) );
		const bool accepted = static_cast<double>( 1.f - p ) >= CPassportFinderNew::MinPageScore;
		right += accepted == ( label == 0 ) ? 1 : 0;
		count++;
	}
	return count == 0 ? 0 : static_cast<double>( right ) / static_cast<double>( count );
}

} // namespace PassportModels
