// The CNN crop's six models fitted on photo scenes and judged on scenes held
// apart: the corner detectors (pages and receipts; ID cards too) and the
// quadrangle classifier, the launch classifier, the ID-card corner regressor
// and the simple profile crop of flat scans.
#include "tools/crop-models/CnnCropNetworks.h"
#include "tools/crop-models/CropModelFamilies.h"

#include "tools/fit/Dataset.h"
#include "tools/fit/LinearFits.h"
#include "tools/fit/ModelFiles.h"
#include "tools/fit/SoftmaxFit.h"

#include "tests/support/QuadrangleJaccard.h"

#include "examples/pages/PhotoScenes.h"

#include "image/crop/CnnCornerRegressor.h"
#include "image/crop/CnnCrop.h"
#include "image/crop/CnnCropClassifier.h"
#include "image/crop/CnnCropDetector.h"
#include "image/crop/CropHypothesis.h"
#include "image/crop/CropLaunchCriteriaClassifier.h"
#include "image/crop/SimpleCnnCropAnalyzer.h"
#include "image/model/ImageInfo.h"
#include "image/model/ImagesCreator.h"
#include "image/models/CnnRunner.h"
#include "image/models/ModelWriters.h"
#include "image/models/PatternsManager.h"
#include "image/module/Module.h"
#include "image/transform/StretchTransformer.h"
#include "image/transform/TransformerHelpers.h"

#include "platform/ml/Dnn.h"
#include "platform/ml/DnnBlob.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>

namespace CropModels {

namespace {

using PhotoScenes::TCapture;
using PhotoScenes::TDocument;
using CCorners = std::array<cv::Point2d, 4>;

// The two detectors share a layout and metaparameters and differ in their training scenes.
// FitCorners writes files under these names, JudgeCorners loads them, and CnnCropFamilies repeats
// the names as literals, so a renamed model must be changed in both places.
const Twk::CUnicodeString GenericDetectorName( u"CnnCrop.Detector.Generic.cnnmodel" );
const Twk::CUnicodeString DetectorWithIdName( u"CnnCrop.Detector.GenericWithID.cnnmodel" );

// The detector's and the classifier's metaparameters.
const CMetaparams DetectorMetaparams = { { "DetectorImageSize", "512,512" }, { "DetectorCornerSize", "256,256" }, { "DetectorScale", "4" } };
// These sizes are written into the model file as text, while AddClassifierSamples cuts its
// training images with ClassifierInput and ClassifierFields below. Change them together, or the
// model would be fitted on images laid out differently from what its own metaparameters announce.
const CMetaparams ClassifierMetaparams = { { "ClassifierImageSize", "64,64" }, { "ClassifierFieldsSize", "6,6" } };
// Side of the square whose area every scaled image is given; the image's own proportions stay. See
// ScaleForDetector for the numbers.
constexpr int DetectorArea = 512;
const Twk::CSize ClassifierInput( 64, 64 );
const Twk::CSize ClassifierFields( 6, 6 );

// The scenes' size: the CNN crop works at about 512 x 512 whatever the photo.
constexpr int SceneWidth = 960;
constexpr int SceneHeight = 720;

// The kinds of scenes, each in a seed range of its own.
enum TSceneKind { SK_PhotoPage, SK_PhotoReceipt, SK_PhotoId, SK_PhotoEmpty, SK_ScanPage, SK_ScanId, SK_ScanEmpty, SK_Count };

struct CSceneKind {
	TDocument Document;
	TCapture Capture;
};

// Indexed by TSceneKind, so the rows must stay in the order of the enumeration. A new kind needs a
// row here at the same place.
constexpr CSceneKind SceneKinds[SK_Count] = {
	{ TDocument::Page, TCapture::Photo },
	{ TDocument::Receipt, TCapture::Photo },
	{ TDocument::IdCard, TCapture::Photo },
	{ TDocument::None, TCapture::Photo },
	{ TDocument::Page, TCapture::Scan },
	{ TDocument::IdCard, TCapture::Scan },
	{ TDocument::None, TCapture::Scan },
};

// The family's seeds lie past the other families' first ranges, a range a
// kind of scene.
constexpr unsigned FamilyRange = 20;

// Gives each pair of kind and index a seed of its own. Kinds 0 to 6 take ranges 20 to 26 after the
// first seed: SK_PhotoId (2) with index 5 gets first + 22 * RangeOfSeeds + 5. The assertion keeps
// an index from running into the next kind's range; the largest one used here is 659, from
// FitRegressor's second range of ID cards (159 + 500).
unsigned SceneSeed( bool fitting, TSceneKind kind, int index )
{
	TWK_ASSERT( index >= 0 && static_cast<unsigned>( index ) < RangeOfSeeds );
	return ( fitting ? FirstFittingSeed : FirstJudgingSeed ) + ( FamilyRange + static_cast<unsigned>( kind ) ) * RangeOfSeeds
		+ static_cast<unsigned>( index );
}

// The seed depends on the kind and index but not on the size, so models fitted at different sizes
// draw from the same seeds. The fitting flag picks the base of the seed range, which is what holds
// the judged scenes apart from the fitted ones.
PhotoScenes::CPhotoScene Scene( bool fitting, TSceneKind kind, int index, int width = SceneWidth, int height = SceneHeight )
{
	PhotoScenes::CSceneRequest request;
	request.Document = SceneKinds[kind].Document;
	request.Capture = SceneKinds[kind].Capture;
	request.Width = width;
	request.Height = height;
	request.Seed = SceneSeed( fitting, kind, index );
	return PhotoScenes::MakeScene( request );
}

// Copies the pixels row by row, since the rows of a cv::Mat and the image's line buffers need not
// have the same stride. Bytes go over unchanged, so the mat must hold 8-bit samples, with three
// channels already in the order the colour writer expects. Anything but three channels is taken as
// gray. Each line is released before the next one is asked for.
Twk::CPtr<Image::IImage> MatImage( const cv::Mat& mat )
{
	const Image::TImageColorType type = mat.channels() == 3 ? Image::ICT_Color : Image::ICT_Gray;
	const Twk::CPtr<Image::IImage> image = Image::GetImagesCreator()->CreateMemoryImage( mat.cols, mat.rows, 300, type, 4 );
	const Twk::CPtr<Image::IImageWriter> writer = image->GetImageWriter();
	for( int y = 0; y < mat.rows; y++ ) {
		void* row = type == Image::ICT_Gray ? static_cast<void*>( Twk::CheckedCast<Image::IGrayImageWriter>( writer.Ptr() )->GetLineBuffer( y ) )
											: static_cast<void*>( Twk::CheckedCast<Image::IRGBImageWriter>( writer.Ptr() )->GetLineBuffer( y ) );
		std::memcpy( row, mat.ptr( y ), mat.elemSize() * static_cast<size_t>( mat.cols ) );
		writer->ReleaseLine( y );
	}
	return image;
}

// Every fourth scene goes in gray, the others in colour.
Twk::CPtr<Image::IImage> SceneImage( const PhotoScenes::CPhotoScene& scene, int index )
{
	return MatImage( index % 4 == 3 ? scene.Gray : scene.Rgb );
}

using CFPoint = Drennix::Geometry::CFPoint;
using CQuadrangle = std::array<CFPoint, 4>;

// Corner order is kept, and all code here counts on it: 0 top left, 1 top right, 2 bottom right, 3
// bottom left, as the target points in TightCrop show. Reordering would break the corner crops,
// the bilinear map in AddClassifierSamples and the regressor's targets.
CQuadrangle ToQuadrangle( const CCorners& corners )
{
	CQuadrangle q;
	for( size_t i = 0; i < 4; i++ ) {
		q[i] = CFPoint( corners[i].x, corners[i].y );
	}
	return q;
}

double Jaccard( const CQuadrangle& a, const CQuadrangle& b )
{
	return TestSupport::QuadrangleJaccard( a, b );
}

CQuadrangle HypothesisCorners( const Image::ICropHypothesis& hypothesis )
{
	CQuadrangle q;
	for( int i = 0; i < 4; i++ ) {
		q[static_cast<size_t>( i )] = CFPoint( hypothesis.GetCorner( i ) );
	}
	return q;
}

// The image scaled as the CNN crop scales it, and the truth with it.
struct CScaled {
	Twk::CPtr<Image::IImage> Image;
	// In pixels of the scaled image above, not of the scene.
	CQuadrangle Truth;
};

// Scales by area, keeping the proportions: 960 x 720 gives a factor of sqrt(262144 / 691200),
// about 0.616, hence about 591 x 443. A judged scene of 1600 x 1200 comes to the same size with a
// factor of about 0.370, so fitting and judging see documents at one scale.
CScaled ScaleForDetector( Image::IImage* image, const CCorners& truth )
{
	const Twk::CPtr<Image::IImageInfo> info = image->GetImageInfo();
	const double factor = std::sqrt( static_cast<double>( DetectorArea ) * DetectorArea / ( static_cast<double>( info->GetWidth() ) * info->GetHeight() ) );
	const Twk::CPtr<Image::ICompoundCoordinatesConverter> chain =
		Image::CreateObject<Image::ICompoundCoordinatesConverter>( u"Image.CompoundCoordinatesConverter" );
	CScaled scaled;
	// The stretch records its mapping in the chain, so it has to come before the truth is sent
	// through. Using the chain rather than the bare factor lets the truth follow whatever mapping
	// the stretch really made.
	scaled.Image = Image::StretchImageByFactor( image, factor, 0, chain.Ptr() );
	for( size_t i = 0; i < 4; i++ ) {
		scaled.Truth[i] = chain->ForwardPosition( CFPoint( truth[i].x, truth[i].y ) );
	}
	return scaled;
}

Twk::CSize ImageSize( Image::IImage* image )
{
	const Twk::CPtr<Image::IImageInfo> info = image->GetImageInfo();
	return Twk::CSize( info->GetWidth(), info->GetHeight() );
}

// Samples of one scene, gathered apart and joined in the scenes' order.
struct CSamples {
	// Features[s] and Labels[s] describe one sample and grow only together, through Add. Each
	// parallel job fills an object of its own, so no lock is needed.
	std::vector<std::vector<float>> Features;
	std::vector<double> Labels;

	// Copies the values, so the buffer they point into may be freed afterwards.
	void Add( const float* features, int count, double label )
	{
		Features.emplace_back( features, features + count );
		Labels.push_back( label );
	}
};

// Called after the parallel part, in job order, so the dataset does not depend on which thread
// finished first. The group is the job's number: all samples of one scene carry the same one.
void Join( Fit::CDataset& data, const CSamples& samples, int group )
{
	for( size_t s = 0; s < samples.Features.size(); s++ ) {
		data.Add( std::span<const float>( samples.Features[s] ), samples.Labels[s], group );
	}
}

// Copies the blob out in its storage order, which lets the callers step through it by feature
// count with plain pointer arithmetic.
std::vector<float> BlobValues( const Orlix::CDnnBlob& blob )
{
	std::vector<float> values( static_cast<size_t>( blob.GetDataSize() ) );
	blob.CopyTo( values.data(), blob.GetDataSize() );
	return values;
}

// A single output whose weights are taken over as fitted, the free term last. FitRegressor depends
// on that place when it lowers the free term through Weights.back().
CDenseHead LogisticHead( const Fit::CLinearFit& fit, int inputs )
{
	return CDenseHead{ 1, inputs, fit.Weights };
}

CDenseHead SoftmaxHead( const Fit::CSoftmaxFit& fit )
{
	return CDenseHead{ fit.Classes, fit.Features, fit.Weights };
}

// A generator for each job, instead of a shared one, makes the draws independent of thread timing.
// The first argument separates the uses (17, 29 and 41 here). The product may wrap, which is well
// defined for unsigned values, and neighbouring indexes still get different seeds.
std::mt19937 Random( unsigned seed, int index )
{
	return std::mt19937( seed * 2654435761u + static_cast<unsigned>( index ) );
}

// A quick run takes a tenth of the scenes but not fewer than 6: 160 becomes 16, 120 becomes 12,
// while 48 and 40 would give 4 and so become 6. The count is for each kind of scene, not for the
// whole run.
int SceneCount( const CFamilyOptions& options, int full )
{
	return options.Quick ? std::max( 6, full / 10 ) : full;
}

// --- The corner detectors and the classifier.

constexpr int PositiveRadius = 1;
// Measured in cells of the detector's map. Cells up to 1.0 from the true corner are positives and
// cells from 2.5 on are negatives; those between get no label, since they are neither clearly the
// corner nor clearly away from it.
constexpr double NegativeDistance = 2.5;
// Numbers of draws for each corner, not of samples: a draw too close to the corner or off the map
// is dropped and not repeated.
constexpr int FarNegatives = 24;
constexpr int NearNegatives = 16;

// The detector's metaparameters through the library's reader.
Twk::CPtr<Image::Cnn::IKeyValueMetaparams> DetectorSizes()
{
	// The network with its lone source layer only carries the metaparameters: the storage is built
	// on a network, and no layer is ever run. Reading the sizes back from the storage gives
	// GetCornerCropSize the same kind of object that a loaded model would supply.
	const Twk::CPtr<Orlix::CDnn> network( new Orlix::CDnn( *Orlix::GetDefaultMathEngine() ) );
	Orlix::AddLayer<Orlix::CSourceLayer>( *network, "in" );
	const Twk::CPtr<Image::Cnn::IStorage> storage = Image::CreateCnnStorage( *network, nullptr, DetectorMetaparams );
	return Image::Cnn::CastToKeyValueMetaparams( storage->GetMetaparams().Ptr() );
}

// Detector samples of the scene's four corner crops: cells by the truth
// corner (placed through the chains that decode the maps) and cells away.
void AddDetectorSamples( const CFrontNetwork& front, const CScaled& scaled, int index, CSamples& samples )
{
	const Twk::CSize size = ImageSize( scaled.Image.Ptr() );
	// The crop size comes from the metaparameters that are later written into the model file, so
	// the training crops are cut as the finished model asks for them.
	const Twk::CSize cornerSize = Image::CnnCrop::GetCornerCropSize( size, *DetectorSizes() );
	const Image::CnnCrop::CCornerImages corners = Image::CnnCrop::CutCornerImages( scaled.Image.Ptr(), cornerSize );
	Twk::CArray<Twk::CPtr<Image::IImage>> images;
	for( const auto& corner : corners ) {
		images.push_back( corner.Image );
	}
	const Twk::CPtr<Orlix::CDnnBlob> output = front.Run( images );
	const Orlix::CBlobDesc& desc = output->GetDesc();
	const int width = desc.Width();
	const int height = desc.Height();
	const int features = front.FeatureCount();
	// One batch holds the four corner crops, so the object number is the corner number. The
	// pointer arithmetic below reads channels and depth as one row of features for each cell and
	// would go wrong if the front's output had another shape.
	TWK_ASSERT( desc.Channels() * desc.Depth() == features && desc.ObjectCount() == 4 );
	const std::vector<float> values = BlobValues( *output );
	const Twk::CPtr<Image::ICoordinatesConverter> cellsToPixels =
		Image::CreateScaleCoordinatesConverter( Twk::CSize( width, height ), Twk::CSize( width * 4, height * 4 ) );
	std::mt19937 random = Random( 17, index );
	for( size_t i = 0; i < 4; i++ ) {
		// The true corner goes from the scaled image into its crop, then from crop pixels to map
		// cells, four pixels to a cell. The result is fractional and may lie off the map when the
		// corner is outside its crop; then the bounds tests drop the positives that fall outside,
		// while far negatives are still taken.
		const CFPoint cell = cellsToPixels->BackwardPosition( corners[i].Converter->ForwardPosition( scaled.Truth[i] ) );
		// Start of a cell's feature row, with the layout corner, row, column, feature. On a 64 x
		// 64 map, corner 1, x = 3, y = 2 is cell (1 * 64 + 2) * 64 + 3 = 4227, and its row starts
		// at 4227 times the feature count.
		const auto at = [&]( int x, int y ) {
			return values.data() + ( ( static_cast<size_t>( i ) * static_cast<size_t>( height ) + static_cast<size_t>( y ) ) * static_cast<size_t>( width )
								   + static_cast<size_t>( x ) ) * static_cast<size_t>( features );
		};
		const auto distance = [&]( int x, int y ) { return std::hypot( x - cell.x, y - cell.y ); };
		const int cx = static_cast<int>( std::lround( cell.x ) );
		const int cy = static_cast<int>( std::lround( cell.y ) );
		// Looks at the 3 x 3 cells about the rounded position but measures from the exact one. For
		// a corner at (10.4, 20.3), cells (10,20), (11,20), (10,21) and (11,21) lie within 1.0 and
		// become positives; a corner exactly on a cell gives that cell and its four direct
		// neighbours.
		for( int y = cy - PositiveRadius; y <= cy + PositiveRadius; y++ ) {
			for( int x = cx - PositiveRadius; x <= cx + PositiveRadius; x++ ) {
				if( x >= 0 && y >= 0 && x < width && y < height && distance( x, y ) <= 1.0 ) {
					samples.Add( at( x, y ), features, 1 );
				}
			}
		}
		std::uniform_int_distribution<int> anyX( 0, width - 1 );
		std::uniform_int_distribution<int> anyY( 0, height - 1 );
		// Spread over the whole map, these show the model ordinary background and document
		// content. Both coordinates are drawn before the distance test, so a rejected draw uses up
		// as many random numbers as a kept one.
		for( int n = 0; n < FarNegatives; n++ ) {
			const int x = anyX( random );
			const int y = anyY( random );
			if( distance( x, y ) >= NegativeDistance ) {
				samples.Add( at( x, y ), features, 0 );
			}
		}
		// Harder negatives, up to six cells from the corner along each axis, where document edges
		// still run through the view. They teach the model to answer at the corner itself and not
		// along its sides.
		std::uniform_int_distribution<int> near( -6, 6 );
		for( int n = 0; n < NearNegatives; n++ ) {
			const int x = cx + near( random );
			const int y = cy + near( random );
			if( x >= 0 && y >= 0 && x < width && y < height && distance( x, y ) >= NegativeDistance ) {
				samples.Add( at( x, y ), features, 0 );
			}
		}
	}
}

// Whether each true corner lies inside its corner crop.
bool CornersInCrops( const CScaled& scaled )
{
	const Twk::CSize size = ImageSize( scaled.Image.Ptr() );
	const Twk::CSize crop = Image::CnnCrop::GetCornerCropSize( size, *DetectorSizes() );
	for( size_t i = 0; i < 4; i++ ) {
		const CFPoint& p = scaled.Truth[i];
		// Each corner is measured from the image corner its crop is anchored to: corners 1 and 2
		// from the right edge, 2 and 3 from the bottom. In an image 591 wide with crops 256 wide,
		// a right-hand corner at x = 400 is 191 from the edge and so inside its crop.
		const double x = i == 0 || i == 3 ? p.x : size.cx - p.x;
		const double y = i < 2 ? p.y : size.cy - p.y;
		if( x < 0 || y < 0 || x >= crop.cx || y >= crop.cy ) {
			return false;
		}
	}
	return true;
}

// Builds a new quadrangle and leaves the given one alone. The callback also gets the corner's
// number, which the one-corner-off negatives need; the others ignore it.
CQuadrangle Moved( const CQuadrangle& q, const std::function<CFPoint( const CFPoint& point, size_t corner )>& move )
{
	CQuadrangle result;
	for( size_t i = 0; i < 4; i++ ) {
		result[i] = move( q[i], i );
	}
	return result;
}

// Positives: the truth with each corner moved by at most 1 % of the
// diagonal; negatives: shifted, shrunk, swollen and one-corner-off
// quadrangles, and blocks inside the document.
void AddClassifierSamples( const CFrontNetwork& front, const CScaled& scaled, int index, CSamples& samples )
{
	const Twk::CSize size = ImageSize( scaled.Image.Ptr() );
	const CQuadrangle& truth = scaled.Truth;
	// Every shift below is a share of this diagonal, so the errors mean the same on a small card
	// and on a page filling the photo.
	const double diagonal = std::hypot( truth[2].x - truth[0].x, truth[2].y - truth[0].y );
	CFPoint centre( 0, 0 );
	for( const CFPoint& p : truth ) {
		centre = CFPoint( centre.x + p.x / 4, centre.y + p.y / 4 );
	}
	std::mt19937 random = Random( 29, index );
	std::uniform_real_distribution<double> unit( -1, 1 );
	std::vector<std::pair<CQuadrangle, double>> quadrangles;
	for( int n = 0; n < 4; n++ ) {
		// Each coordinate moves by up to 0.7 % of the diagonal, so a corner moves by at most 0.007
		// * sqrt(2), about 0.99 % of it. That stays well below the smallest shift of a negative, 3
		// %.
		quadrangles.emplace_back( Moved( truth, [&]( const CFPoint& p, size_t ) {
			return CFPoint( p.x + 0.007 * diagonal * unit( random ), p.y + 0.007 * diagonal * unit( random ) );
		} ), 1.0 );
	}
	const auto scaledAbout = [&]( double factor ) {
		return Moved( truth, [&]( const CFPoint& p, size_t ) { return CFPoint( centre.x + ( p.x - centre.x ) * factor, centre.y + ( p.y - centre.y ) * factor ); } );
	};
	std::uniform_real_distribution<double> shift( 0.03, 0.15 );
	std::uniform_real_distribution<double> angle( 0, 2 * M_PI );
	for( int n = 0; n < 3; n++ ) {
		const double d = shift( random ) * diagonal;
		const double a = angle( random );
		// The distance and angle are drawn outside the callback so that all four corners move by
		// the same vector. Drawn inside, they would bend the quadrangle instead of shifting it.
		quadrangles.emplace_back( Moved( truth, [&]( const CFPoint& p, size_t ) { return CFPoint( p.x + d * std::cos( a ), p.y + d * std::sin( a ) ); } ), 0.0 );
	}
	std::uniform_real_distribution<double> shrink( 0.75, 0.95 );
	std::uniform_real_distribution<double> swell( 1.05, 1.3 );
	quadrangles.emplace_back( scaledAbout( shrink( random ) ), 0.0 );
	quadrangles.emplace_back( scaledAbout( shrink( random ) ), 0.0 );
	quadrangles.emplace_back( scaledAbout( swell( random ) ), 0.0 );
	quadrangles.emplace_back( scaledAbout( swell( random ) ), 0.0 );
	for( int n = 0; n < 2; n++ ) {
		// The two spoiled corners lie opposite each other: index 5 gives corners 1 and 3.
		const size_t corner = static_cast<size_t>( n == 0 ? index % 4 : ( index + 2 ) % 4 );
		const double d = shift( random ) * diagonal;
		const double a = angle( random );
		quadrangles.emplace_back( Moved( truth, [&]( const CFPoint& p, size_t i ) {
			return i == corner ? CFPoint( p.x + d * std::cos( a ), p.y + d * std::sin( a ) ) : p;
		} ), 0.0 );
	}
	// A block inside: the truth's bilinear map of a smaller rectangle.
	std::uniform_real_distribution<double> edge( 0.05, 0.45 );
	// Here u runs along the top and bottom edges and v from the top edge to the bottom one, so (0,
	// 0) is corner 0 and (1, 1) is corner 2. Blocks cut this way follow the document's
	// perspective.
	const auto inside = [&]( double u, double v ) {
		const CFPoint top( truth[0].x + ( truth[1].x - truth[0].x ) * u, truth[0].y + ( truth[1].y - truth[0].y ) * u );
		const CFPoint bottom( truth[3].x + ( truth[2].x - truth[3].x ) * u, truth[3].y + ( truth[2].y - truth[3].y ) * u );
		return CFPoint( top.x + ( bottom.x - top.x ) * v, top.y + ( bottom.y - top.y ) * v );
	};
	for( int n = 0; n < 2; n++ ) {
		// The starts lie between 0.05 and 0.45 and the ends between 0.55 and 0.95, so a block
		// cannot turn inside out and spans between a tenth and nine tenths of the document on each
		// axis.
		const double u0 = edge( random );
		const double v0 = edge( random );
		const double u1 = 1 - edge( random );
		const double v1 = 1 - edge( random );
		quadrangles.emplace_back( CQuadrangle{ inside( u0, v0 ), inside( u1, v0 ), inside( u1, v1 ), inside( u0, v1 ) }, 0.0 );
	}
	Twk::CArray<Twk::CPtr<Image::IImage>> images;
	std::vector<double> labels;
	for( const auto& [q, label] : quadrangles ) {
		bool outside = false;
		for( size_t i = 0; i < 4; i++ ) {
			// Corners may lie up to one image width or height outside the frame; beyond that the
			// quadrangle is skipped. Image and label are added together after this test, which
			// keeps the two lists in step for the assertion below.
			outside = outside || q[i].x < -size.cx || q[i].y < -size.cy || q[i].x > 2 * size.cx || q[i].y > 2 * size.cy;
		}
		if( outside ) {
			continue;
		}
		images.push_back( Image::CnnCrop::WarpQuadrangleToRect( scaled.Image.Ptr(), q, ClassifierInput, ClassifierFields ) );
		labels.push_back( label );
	}
	// All quadrangles of the scene run as one batch, at most 15 of them: 4 positives and 11
	// negatives. The output then holds one feature row for each image in the order they were
	// pushed, so row s belongs to label s.
	const Twk::CPtr<Orlix::CDnnBlob> output = front.Run( images );
	const std::vector<float> values = BlobValues( *output );
	const int features = front.FeatureCount();
	TWK_ASSERT( values.size() == labels.size() * static_cast<size_t>( features ) );
	for( size_t s = 0; s < labels.size(); s++ ) {
		samples.Add( values.data() + s * static_cast<size_t>( features ), features, labels[s] );
	}
}

constexpr TSceneKind CornerKinds[] = { SK_PhotoPage, SK_PhotoReceipt, SK_PhotoId, SK_ScanPage };
constexpr int CornerScenes = 160;

// Fits three models from one pass over the scenes. The fixed front networks turn crops into
// features in parallel, each job writing only its own slots; then only the last layer of each
// model is fitted, as a logistic regression, and written with its metaparameters.
void FitCorners( const Twk::CUnicodeString& folder, const CFamilyOptions& options )
{
	const CFrontNetwork detectorFront( TFront::Detector );
	const CFrontNetwork classifierFront( TFront::Classifier );
	const int perKind = SceneCount( options, CornerScenes );
	const int kinds = static_cast<int>( std::size( CornerKinds ) );
	std::vector<CSamples> detector( static_cast<size_t>( perKind * kinds ) );
	std::vector<CSamples> classifier( detector.size() );
	ParallelFor( perKind * kinds, options.Threads, [&]( int job ) {
		// Jobs go round the kinds: with four of them, job 9 is a receipt (9 % 4 = 1) with index 2.
		// The joining loop below has to repeat the same remainder to know a job's kind.
		const TSceneKind kind = CornerKinds[job % kinds];
		const int index = job / kinds;
		const PhotoScenes::CPhotoScene scene = Scene( true, kind, index );
		const Twk::CPtr<Image::IImage> image = SceneImage( scene, index );
		const CScaled scaled = ScaleForDetector( image.Ptr(), scene.Corners );
		// The job number, not the index, seeds the samples, so scenes of different kinds with the
		// same index do not get the same random draws.
		AddDetectorSamples( detectorFront, scaled, job, detector[static_cast<size_t>( job )] );
		AddClassifierSamples( classifierFront, scaled, job, classifier[static_cast<size_t>( job )] );
	} );
	Fit::CDataset generic( detectorFront.FeatureCount() );
	Fit::CDataset withId( detectorFront.FeatureCount() );
	Fit::CDataset quadrangles( classifierFront.FeatureCount() );
	for( size_t job = 0; job < detector.size(); job++ ) {
		const TSceneKind kind = CornerKinds[job % static_cast<size_t>( kinds )];
		// The generic detector never sees ID cards; the second detector and the quadrangle
		// classifier learn from all four kinds.
		if( kind != SK_PhotoId ) {
			Join( generic, detector[job], static_cast<int>( job ) );
		}
		Join( withId, detector[job], static_cast<int>( job ) );
		Join( quadrangles, classifier[job], static_cast<int>( job ) );
	}
	std::printf( "cnn-corners: %zu and %zu cell samples, %zu quadrangles of %d scenes\n", generic.Size(), withId.Size(), quadrangles.Size(),
		perKind * kinds );
	std::fflush( stdout );
	Fit::CFitOptions fitOptions;
	fitOptions.Ridge = 1e-4;
	fitOptions.MaxIterations = 12;
	fitOptions.Tolerance = 1e-6;
	Fit::WriteFile( folder, GenericDetectorName,
		DetectorModelFile( LogisticHead( Fit::FitLogistic( generic, fitOptions ), detectorFront.FeatureCount() ), DetectorMetaparams ) );
	Fit::WriteFile( folder, DetectorWithIdName,
		DetectorModelFile( LogisticHead( Fit::FitLogistic( withId, fitOptions ), detectorFront.FeatureCount() ), DetectorMetaparams ) );
	Fit::CFitOptions classifierOptions;
	classifierOptions.Ridge = 1e-3;
	Fit::WriteFile( folder, Image::CnnCrop::ClassifierModelName,
		ClassifierModelFile( LogisticHead( Fit::FitLogistic( quadrangles, classifierOptions ), classifierFront.FeatureCount() ), ClassifierMetaparams ) );
}

struct CCornerFigures {
	// This one is built up as a mean, each value already divided by the count, whereas SureJaccard
	// is a plain sum that is divided by Sure when printed. WorstSure begins at 1 and stays there
	// when the classifier was sure of nothing.
	double DetectorJaccard = 0;
	double ScoreOfGood = 0;
	int Good = 0;
	int Sure = 0;
	double SureJaccard = 0;
	int Scenes = 0;
	double WorstSure = 1;
};

// Runs the fitted detectors and classifier through the library's own functions on held-apart
// scenes. The folder must already hold the models FitCorners wrote: it is put first in the search
// before the storages are fetched, and the shared search is restored at the end.
bool JudgeCorners( const Twk::CUnicodeString& folder, const CFamilyOptions& options )
{
	Fit::SearchPatternsFirst( folder );
	const Twk::CPtr<Image::Cnn::IStorage> classifier = Image::CTolvarenCorePatternsManager::Get()->GetCnnStorage( Image::CnnCrop::ClassifierModelName );
	bool good = true;
	for( const bool withId : { false, true } ) {
		const Twk::CPtr<Image::Cnn::IStorage> detector =
			Image::CTolvarenCorePatternsManager::Get()->GetCnnStorage( withId ? DetectorWithIdName : GenericDetectorName );
		const std::vector<TSceneKind> kinds = withId ? std::vector<TSceneKind>{ SK_PhotoId } : std::vector<TSceneKind>{ SK_PhotoPage, SK_PhotoReceipt };
		const int perKind = SceneCount( options, 48 );
		const int count = perKind * static_cast<int>( kinds.size() );
		std::vector<double> jaccards( static_cast<size_t>( count ) );
		std::vector<double> scores( static_cast<size_t>( count ) );
		// Integers and not bool: std::vector<bool> packs its elements into shared words, so jobs
		// writing neighbouring entries from different threads would race.
		std::vector<int> reachable( static_cast<size_t>( count ) );
		ParallelFor( count, options.Threads, [&]( int job ) {
			const TSceneKind kind = kinds[static_cast<size_t>( job ) % kinds.size()];
			const int index = job / static_cast<int>( kinds.size() );
			const PhotoScenes::CPhotoScene scene = Scene( false, kind, index, 1600, 1200 );
			const Twk::CPtr<Image::IImage> image = MatImage( scene.Rgb );
			const CScaled scaled = ScaleForDetector( image.Ptr(), scene.Corners );
			const Image::CnnCrop::CCornerPoints points = Image::CnnCrop::DetectCorners( detector.Ptr(), scaled.Image.Ptr() );
			reachable[static_cast<size_t>( job )] = CornersInCrops( scaled ) ? 1 : 0;
			const Twk::CPtr<Image::ICropHypothesis> hypothesis = Image::CreateObject<Image::ICropHypothesis>( u"Image.CropHypothesis" );
			CQuadrangle found;
			for( int i = 0; i < 4; i++ ) {
				const CFPoint& p = points[static_cast<size_t>( i )];
				// The hypothesis holds whole pixels, so the corners are rounded here and read back
				// from it. The Jaccard measure and the classifier's score therefore speak of the
				// same quadrangle.
				hypothesis->SetCorner( i, Twk::CPoint( static_cast<int>( std::lround( p.x ) ), static_cast<int>( std::lround( p.y ) ) ) );
				found[static_cast<size_t>( i )] = CFPoint( hypothesis->GetCorner( i ) );
			}
			jaccards[static_cast<size_t>( job )] = Jaccard( found, scaled.Truth );
			scores[static_cast<size_t>( job )] = Image::CnnCrop::ClassifyCrop( scaled.Image.Ptr(), hypothesis.Ptr(), classifier.Ptr() );
		} );
		CCornerFigures figures;
		figures.Scenes = count;
		double reachableJaccard = 0;
		int reachableCount = 0;
		for( size_t s = 0; s < jaccards.size(); s++ ) {
			reachableCount += reachable[s];
			reachableJaccard += reachable[s] != 0 ? jaccards[s] : 0;
		}
		// Printed apart because a detector cannot find a corner that its crop does not show: this
		// separates misses of the cropping from misses of the model.
		std::printf( "cnn-corners: every corner inside its crop on %s, their mean Jaccard %.3f\n",
			Percent( static_cast<double>( reachableCount ) / count ).c_str(), reachableCount == 0 ? 0.0 : reachableJaccard / reachableCount );
		for( size_t s = 0; s < jaccards.size(); s++ ) {
			figures.DetectorJaccard += jaccards[s] / count;
			if( jaccards[s] >= 0.95 ) {
				figures.Good++;
			}
			if( scores[s] > Image::CnnCrop::DetectorAcceptScore ) {
				figures.Sure++;
				figures.SureJaccard += jaccards[s];
				figures.WorstSure = std::min( figures.WorstSure, jaccards[s] );
			}
		}
		std::printf( "cnn-corners: %s detector on %d %s photos: mean Jaccard %.3f, %s at 0.95 or more; classifier sure (above 0.985) on %s, "
					 "their mean Jaccard %.3f, worst %.3f\n",
			withId ? "ID" : "generic", count, withId ? "ID-card" : "page and receipt", figures.DetectorJaccard,
			Percent( static_cast<double>( figures.Good ) / count ).c_str(), Percent( static_cast<double>( figures.Sure ) / count ).c_str(),
			figures.Sure == 0 ? 0.0 : figures.SureJaccard / figures.Sure, figures.WorstSure );
		// Only the detector's mean over all scenes decides, and both detectors must reach 0.5. The
		// classifier's figures are printed for the reader and do not affect the result.
		good = good && figures.DetectorJaccard >= 0.5;
	}
	Fit::SearchSharedPatternsOnly();
	return good;
}

// --- The launch classifier.

// Class 0: the frame is the document (a tight crop of a scene's document),
// 1: a document on a background, 2: no document.
constexpr int LaunchScenes = 120;

// Straightens the document into a frame of its own, sized by the length of its top and left edges
// but at least 32 pixels a side.
cv::Mat TightCrop( const PhotoScenes::CPhotoScene& scene, const cv::Mat& source, std::mt19937& random )
{
	std::uniform_real_distribution<double> inset( 0.0, 0.02 );
	const double w = std::hypot( scene.Corners[1].x - scene.Corners[0].x, scene.Corners[1].y - scene.Corners[0].y );
	const double h = std::hypot( scene.Corners[3].x - scene.Corners[0].x, scene.Corners[3].y - scene.Corners[0].y );
	const int width = std::max( 32, static_cast<int>( w ) );
	const int height = std::max( 32, static_cast<int>( h ) );
	std::vector<cv::Point2f> from;
	for( const cv::Point2d& p : scene.Corners ) {
		from.emplace_back( static_cast<float>( p.x ), static_cast<float>( p.y ) );
	}
	// The document's corners are sent slightly past the frame, so its outer rim is cut off and no
	// background is left. With a width of 400 and a draw of 0.01, the sides land at -4 and 404,
	// losing 4 pixels each. The replicated border fills places where the document leaves the
	// photo.
	const float dx = static_cast<float>( inset( random ) * width );
	const float dy = static_cast<float>( inset( random ) * height );
	const std::vector<cv::Point2f> to = { { -dx, -dy }, { static_cast<float>( width ) + dx, -dy },
		{ static_cast<float>( width ) + dx, static_cast<float>( height ) + dy }, { -dx, static_cast<float>( height ) + dy } };
	cv::Mat crop;
	cv::warpPerspective( source, crop, cv::getPerspectiveTransform( from, to ), cv::Size( width, height ), cv::INTER_AREA, cv::BORDER_REPLICATE );
	return crop;
}

struct CLaunchSample {
	cv::Mat Image;
	int Class = 0;
};

// A scene with a document yields two samples, the whole photo (class 1) and its tight crop (class
// 0); an empty scene yields one (class 2). Both samples of a scene share its gray or colour
// source, so colour cannot tell the classes apart.
std::vector<CLaunchSample> LaunchSamples( bool fitting, TSceneKind kind, int index )
{
	const PhotoScenes::CPhotoScene scene = Scene( fitting, kind, index, 800, 600 );
	const cv::Mat& source = index % 4 == 3 ? scene.Gray : scene.Rgb;
	std::vector<CLaunchSample> samples;
	if( !scene.HasDocument ) {
		samples.push_back( { source, 2 } );
		return samples;
	}
	samples.push_back( { source, 1 } );
	// The kind moves the seed by 1000, more than any index used here (at most 619), so no two
	// kinds share a stream of insets.
	std::mt19937 random = Random( 41, index + 1000 * static_cast<int>( kind ) );
	samples.push_back( { TightCrop( scene, source, random ), 0 } );
	return samples;
}

// SK_PhotoEmpty stands twice because an empty scene gives one sample where a document scene gives
// two. The second one must stay last: FitLaunch gives the last entry its own index range and
// JudgeLaunch leaves it out.
constexpr TSceneKind LaunchKinds[] = { SK_PhotoPage, SK_PhotoReceipt, SK_PhotoId, SK_PhotoEmpty, SK_ScanPage, SK_ScanId, SK_ScanEmpty, SK_PhotoEmpty };

// Computes the launch front's features for every sample in parallel, joins them in job order and
// fits a three-class softmax on them. The class numbers become the order of the model's outputs,
// which JudgeLaunch relies on when it compares the largest output with the true class.
void FitLaunch( const Twk::CUnicodeString& folder, const CFamilyOptions& options )
{
	const CFrontNetwork front( TFront::Launch );
	const int kinds = static_cast<int>( std::size( LaunchKinds ) );
	const int count = SceneCount( options, LaunchScenes ) * kinds;
	std::vector<CSamples> samples( static_cast<size_t>( count ) );
	ParallelFor( count, options.Threads, [&]( int job ) {
		// The second range of empty tables counts on from the first.
		const int index = job / kinds + ( job % kinds == kinds - 1 ? 500 : 0 );
		for( const CLaunchSample& sample : LaunchSamples( true, LaunchKinds[job % kinds], index ) ) {
			const Twk::CPtr<Orlix::CDnnBlob> output = front.Run( { MatImage( sample.Image ) } );
			const std::vector<float> values = BlobValues( *output );
			samples[static_cast<size_t>( job )].Add( values.data(), front.FeatureCount(), sample.Class );
		}
	} );
	Fit::CDataset data( front.FeatureCount() );
	for( size_t job = 0; job < samples.size(); job++ ) {
		Join( data, samples[job], static_cast<int>( job ) );
	}
	std::printf( "cnn-launch: %zu images (%zu tight, %zu on a background, %zu without a document)\n", data.Size(), data.CountLabel( 0 ),
		data.CountLabel( 1 ), data.CountLabel( 2 ) );
	Fit::CSoftmaxOptions softmax;
	softmax.Ridge = 1e-3;
	Fit::WriteFile( folder, Image::CropLaunchCriteriaModelName, LaunchModelFile( SoftmaxHead( Fit::FitSoftmax( data, 3, softmax ) ) ) );
}

bool JudgeLaunch( const Twk::CUnicodeString& folder, const CFamilyOptions& options )
{
	Fit::SearchPatternsFirst( folder );
	// Drops the repeated last kind; here it would only judge the same empty scenes twice, as the
	// index gets no offset.
	const int kinds = static_cast<int>( std::size( LaunchKinds ) ) - 1;
	const int count = SceneCount( options, 40 ) * kinds;
	// confusion[truth][class], and the launch verdicts by truth.
	std::mutex lock;
	int confusion[3][3] = {};
	int launched[3] = {};
	ParallelFor( count, options.Threads, [&]( int job ) {
		const Twk::CPtr<Image::Cnn::IStorage> storage = Image::CTolvarenCorePatternsManager::Get()->GetCnnStorage( Image::CropLaunchCriteriaModelName );
		for( const CLaunchSample& sample : LaunchSamples( false, LaunchKinds[job % kinds], job / kinds ) ) {
			const Twk::CPtr<Image::IImage> image = MatImage( sample.Image );
			Image::Cnn::CImageRunner runner( storage.Ptr() );
			runner.SetImageInput( image.Ptr() );
			runner.Run( false );
			const std::vector<float> p = BlobValues( *runner.GetOutput( "ProbsOutput" ) );
			const auto answer = static_cast<size_t>( std::max_element( p.begin(), p.end() ) - p.begin() );
			// The network's own answer above gives the confusion table; this asks the library's
			// classifier for its final yes or no on the same image. The verdicts are counted by
			// true class and printed but do not decide the result.
			const bool launch = Image::CCropLaunchCriteriaClassifier().Classify( image.Ptr() );
			// Taken only for the counting, after the networks have run, so the jobs do not wait
			// for each other's inference.
			const std::lock_guard<std::mutex> guard( lock );
			confusion[sample.Class][answer]++;
			launched[sample.Class] += launch ? 1 : 0;
		}
	} );
	Fit::SearchSharedPatternsOnly();
	static const char* const names[] = { "tight", "background", "none" };
	int right = 0;
	int total = 0;
	for( int t = 0; t < 3; t++ ) {
		const int row = confusion[t][0] + confusion[t][1] + confusion[t][2];
		std::printf( "cnn-launch: %-10s -> tight %d, background %d, none %d; launched %d of %d\n", names[t], confusion[t][0], confusion[t][1],
			confusion[t][2], launched[t], row );
		right += confusion[t][t];
		total += row;
	}
	const double accuracy = total == 0 ? 0 : static_cast<double>( right ) / total;
	std::printf( "cnn-launch: %s right of %d images\n", Percent( accuracy ).c_str(), total );
	return accuracy >= 0.6;
}

// --- The ID-card corner regressor.

constexpr TSceneKind RegressorKinds[] = { SK_PhotoId, SK_PhotoId, SK_PhotoPage, SK_PhotoReceipt, SK_PhotoEmpty };
constexpr int RegressorScenes = 160;
// An ID card's regressed corners count as good for the confidence from this
// Jaccard measure up.
constexpr double GoodRegression = 0.85;

// Everything FitRegressor needs from one image, so the front network runs once for each image
// although ten or more fits read the features. Truth and Size are in scene pixels, for measuring
// the regressed corners.
struct CRegressorSample {
	std::vector<float> Features;
	bool IsId = false;
	// Normalised corners, the scene's corner order.
	std::array<double, 8> Corners{};
	Twk::CSize Size;
	CQuadrangle Truth;
};

CRegressorSample RegressorSample( const CFrontNetwork& front, bool fitting, TSceneKind kind, int index )
{
	const PhotoScenes::CPhotoScene scene = Scene( fitting, kind, index, 800, 600 );
	CRegressorSample sample;
	sample.Features = BlobValues( *front.Run( { SceneImage( scene, index ) } ) );
	sample.IsId = kind == SK_PhotoId;
	sample.Size = Twk::CSize( scene.Width, scene.Height );
	sample.Truth = ToQuadrangle( scene.Corners );
	for( size_t i = 0; i < 4; i++ ) {
		// Maps the frame to -1..1, the range of tanh: x = 600 in a width of 800 becomes 0.5.
		// Corners outside the frame go beyond the range and are clamped when fitted. The order is
		// x, y for each corner in turn, which RegressedCorners reads back.
		sample.Corners[2 * i] = 2 * scene.Corners[i].x / scene.Width - 1;
		sample.Corners[2 * i + 1] = 2 * scene.Corners[i].y / scene.Height - 1;
	}
	return sample;
}

// The inverse of the normalisation in RegressorSample: a score of 0 gives tanh 0 and so pixel 400
// of 800. As tanh stays within -1..1, the corners cannot leave the frame.
CQuadrangle RegressedCorners( const std::vector<Fit::CLinearFit>& fits, const CRegressorSample& sample )
{
	CQuadrangle q;
	for( size_t i = 0; i < 4; i++ ) {
		const double x = std::tanh( fits[2 * i].Score( sample.Features ) );
		const double y = std::tanh( fits[2 * i + 1].Score( sample.Features ) );
		q[i] = CFPoint( std::floor( ( x + 1 ) * 0.5 * sample.Size.cx ), std::floor( ( y + 1 ) * 0.5 * sample.Size.cy ) );
	}
	return q;
}

// Fits two heads on one front: eight corner coordinates by least squares on ID cards alone, and a
// confidence by logistic regression on all images. The confidence labels come from trial fits on
// half of the cards, so those fits have to run before the confidence can be fitted.
void FitRegressor( const Twk::CUnicodeString& folder, const CFamilyOptions& options )
{
	const CFrontNetwork front( TFront::Regressor );
	const int kinds = static_cast<int>( std::size( RegressorKinds ) );
	const int count = SceneCount( options, RegressorScenes ) * kinds;
	std::vector<CRegressorSample> samples( static_cast<size_t>( count ) );
	ParallelFor( count, options.Threads, [&]( int job ) {
		// The two ranges of ID cards: indexes apart.
		const int index = job / kinds + ( job % kinds == 1 ? 500 : 0 );
		samples[static_cast<size_t>( job )] = RegressorSample( front, true, RegressorKinds[job % kinds], index );
	} );
	// The corners fitted on the samples the predicate keeps.
	const auto fitCorners = [&]( const std::function<bool( size_t sample )>& keep ) {
		std::vector<Fit::CLinearFit> fits;
		Fit::CFitOptions squares;
		squares.Ridge = 0.3;
		// Each coordinate is a separate linear fit on the same images; only the target changes.
		for( size_t k = 0; k < 8; k++ ) {
			Fit::CDataset data( front.FeatureCount() );
			for( size_t s = 0; s < samples.size(); s++ ) {
				if( samples[s].IsId && keep( s ) ) {
					// The target is the value before tanh, which makes the problem linear. The
					// clamp keeps it finite, since atanh grows without bound towards 1: at 0.995
					// it is about 2.99. Corners at or past the frame's edge are all fitted to that
					// limit.
					data.Add( std::span<const float>( samples[s].Features ), std::atanh( std::clamp( samples[s].Corners[k], -0.995, 0.995 ) ),
						static_cast<int>( s ) );
				}
			}
			fits.push_back( Fit::FitLeastSquares( data, squares ) );
		}
		return fits;
	};
	const std::vector<Fit::CLinearFit> fits = fitCorners( []( size_t ) { return true; } );
	// The confidence learns where the corners come out well on cards the
	// corners were not fitted on: each half judged by the other's fit.
	const std::array<std::vector<Fit::CLinearFit>, 2> halves = { fitCorners( []( size_t s ) { return s % 2 == 1; } ),
		fitCorners( []( size_t s ) { return s % 2 == 0; } ) };
	Fit::CDataset confidence( front.FeatureCount() );
	size_t goodOnes = 0;
	for( size_t s = 0; s < samples.size(); s++ ) {
		// The first half's fit used odd samples and judges even ones, and the other way round, so
		// no card is judged by a fit that saw it. The two ID entries stand side by side in
		// RegressorKinds, so each round of five jobs puts one card in each half.
		const bool goodOne = samples[s].IsId && Jaccard( RegressedCorners( halves[s % 2], samples[s] ), samples[s].Truth ) >= GoodRegression;
		goodOnes += goodOne ? 1 : 0;
		// Pages, receipts and empty tables go in as negatives along with the badly regressed
		// cards, so one confidence answers both whether this is an ID card and whether its corners
		// can be used.
		confidence.Add( std::span<const float>( samples[s].Features ), goodOne ? 1 : 0, static_cast<int>( s ) );
	}
	std::printf( "cnn-regressor: %zu images, %zu ID cards regressed well enough to be sure of\n", samples.size(), goodOnes );
	CDenseHead corners{ 8, front.FeatureCount(), {} };
	for( const Fit::CLinearFit& fit : fits ) {
		// Rows follow one another in the order x, y of corner 0, then corner 1 and so on, each
		// with its own free term.
		corners.Weights.insert( corners.Weights.end(), fit.Weights.begin(), fit.Weights.end() );
	}
	Fit::CFitOptions logistic;
	logistic.Ridge = 1e-2;
	// Sure only of a clear answer: the free term lowered by a margin.
	CDenseHead sure = LogisticHead( Fit::FitLogistic( confidence, logistic ), front.FeatureCount() );
	// Takes 1 from the score before the sigmoid: an image fitted at 0.5 now comes out at about
	// 0.27, and only one fitted at about 0.73 still reaches 0.5. More good cards are passed over
	// in return for fewer false ones.
	sure.Weights.back() -= 1.0;
	Fit::WriteFile( folder, Image::CnnCrop::RegressorModelName, RegressorModelFile( corners, sure ) );
}

bool JudgeRegressor( const Twk::CUnicodeString& folder, const CFamilyOptions& options )
{
	Fit::SearchPatternsFirst( folder );
	constexpr TSceneKind kinds[] = { SK_PhotoId, SK_PhotoPage, SK_PhotoReceipt, SK_PhotoEmpty };
	const int count = SceneCount( options, 40 ) * 4;
	// The -1 stays on images that are not ID cards. A Jaccard measure is never negative, so the
	// loop below tells the two groups apart by the sign.
	std::vector<double> jaccards( static_cast<size_t>( count ), -1 );
	std::vector<int> sure( static_cast<size_t>( count ) );
	ParallelFor( count, options.Threads, [&]( int job ) {
		const TSceneKind kind = kinds[job % 4];
		const PhotoScenes::CPhotoScene scene = Scene( false, kind, job / 4, 1600, 1200 );
		const Twk::CPtr<Image::IImage> image = MatImage( scene.Rgb );
		const Twk::CPtr<Image::ICropHypothesis> hypothesis = Image::CreateObject<Image::ICropHypothesis>( u"Image.CropHypothesis" );
		Image::CnnCrop::CRegressor regressor( image.Ptr() );
		regressor.Initialize( hypothesis.Ptr() );
		regressor.Run( hypothesis.Ptr() );
		sure[static_cast<size_t>( job )] = hypothesis->GetConfidence() > 0 ? 1 : 0;
		if( kind == SK_PhotoId ) {
			jaccards[static_cast<size_t>( job )] = Jaccard( HypothesisCorners( *hypothesis ), ToQuadrangle( scene.Corners ) );
		}
	} );
	Fit::SearchSharedPatternsOnly();
	int ids = 0;
	int idSure = 0;
	int othersSure = 0;
	double all = 0;
	double ofSure = 0;
	double worstSure = 1;
	for( size_t s = 0; s < jaccards.size(); s++ ) {
		if( jaccards[s] >= 0 ) {
			ids++;
			all += jaccards[s];
			if( sure[s] != 0 ) {
				idSure++;
				ofSure += jaccards[s];
				worstSure = std::min( worstSure, jaccards[s] );
			}
		} else {
			othersSure += sure[s];
		}
	}
	std::printf( "cnn-regressor: ID-card photos %d: mean Jaccard %.3f; sure of %d (their mean %.3f, worst %.3f); sure of %d of %d other photos\n",
		ids, all / std::max( ids, 1 ), idSure, idSure == 0 ? 0.0 : ofSure / idSure, worstSure, othersSure, count - ids );
	// What decides is restraint on other documents: being sure of at most a tenth of them. With
	// 160 photos, 120 are not ID cards, so up to 12 may be accepted. The accuracy on ID cards is
	// only printed.
	return othersSure * 10 <= count - ids;
}

// --- The simple profile crop.

constexpr TSceneKind ProfileKinds[] = { SK_ScanPage, SK_ScanId };
constexpr int ProfileScenes = 120;
// Positions by the document's edges are all taken, the others every few.
constexpr int EdgeBand = 10;
// Neighbouring positions away from the edges look much alike, so a sixth of them is enough; the
// phase changes with the job, so different scans supply different ones.
constexpr int InnerStep = 6;

struct CProfileInputs {
	std::array<Twk::CArray<float>, 2> Inputs;
	// The document's first and last position inside on each axis.
	std::array<std::pair<int, int>, 2> Inside;
};

// Prepares the scan with the library's own steps, so that training inputs match those of the
// finished crop. Entry 0 of both arrays belongs to the horizontal axis (column sums), entry 1 to
// the vertical one (row sums).
CProfileInputs ProfileInputs( const PhotoScenes::CPhotoScene& scene, Image::IImage* image )
{
	const Image::CImageAndConverter prepared = Image::PrepareImageForSimpleCnnCrop( image );
	const Twk::CPtr<Image::IImage> gradient = Image::CalculateGradientMagnitude( prepared.Image.Ptr() );
	const Twk::CSize size = ImageSize( gradient.Ptr() );
	const Twk::CRect whole( 0, 0, size.cx, size.cy );
	const Twk::CPtr<Image::IImage> inverted = Image::InvertImage( prepared.Image.Ptr(), nullptr, nullptr );
	const Image::CProjectionProfiles invertedProfiles = Image::CalculateProjectionProfiles( inverted.Ptr(), whole );
	const Image::CProjectionProfiles gradientProfiles = Image::CalculateProjectionProfiles( gradient.Ptr(), whole );
	CProfileInputs inputs;
	// Gradient first, inverted brightness second, each followed by its log profile in the same
	// order. Swapping them would feed the front channels it does not expect.
	const auto input = []( const Twk::CArray<float>& g, const Twk::CArray<float>& v ) {
		return Image::BuildSimpleCnnCropInput( g, v, Image::CalculateLogProfile( g ), Image::CalculateLogProfile( v ) );
	};
	inputs.Inputs[0] = input( gradientProfiles.ColumnSums, invertedProfiles.ColumnSums );
	inputs.Inputs[1] = input( gradientProfiles.RowSums, invertedProfiles.RowSums );
	double left = 1e9;
	double right = -1e9;
	double top = 1e9;
	double bottom = -1e9;
	for( const cv::Point2d& corner : scene.Corners ) {
		// The extent is taken in the prepared image's positions, the scale on which the network
		// labels. All four corners count on each axis, since a tilted document's extreme may be
		// any of them.
		const CFPoint p = prepared.Converter->ForwardPosition( CFPoint( corner.x, corner.y ) );
		left = std::min( left, p.x );
		right = std::max( right, p.x );
		top = std::min( top, p.y );
		bottom = std::max( bottom, p.y );
	}
	// The crop grows the extent by one position a side.
	inputs.Inside[0] = { static_cast<int>( std::lround( left ) ) + 1, static_cast<int>( std::lround( right ) ) - 1 };
	// Both axes are narrowed by one position at each end to make up for that growth: an extent of
	// 40.3 to 200.8 gives 41 to 200 as the inside.
	inputs.Inside[1] = { static_cast<int>( std::lround( top ) ) + 1, static_cast<int>( std::lround( bottom ) ) - 1 };
	return inputs;
}

// Treats cropping as a yes or no question at every position of an axis: inside the document or
// not. Both axes of each scan feed one dataset, so a single head serves columns and rows alike.
void FitProfiles( const Twk::CUnicodeString& folder, const CFamilyOptions& options )
{
	const CFrontNetwork front( TFront::Profile );
	const int kinds = static_cast<int>( std::size( ProfileKinds ) );
	const int count = SceneCount( options, ProfileScenes ) * kinds;
	std::vector<CSamples> samples( static_cast<size_t>( count ) );
	ParallelFor( count, options.Threads, [&]( int job ) {
		const PhotoScenes::CPhotoScene scene = Scene( true, ProfileKinds[job % kinds], job / kinds, 1000, 1400 );
		const CProfileInputs inputs = ProfileInputs( scene, SceneImage( scene, job ).Ptr() );
		for( size_t axis = 0; axis < 2; axis++ ) {
			const std::vector<float> values = BlobValues( *front.RunProfile( inputs.Inputs[axis] ) );
			const auto [first, last] = inputs.Inside[axis];
			for( int p = 0; p < Image::SimpleCnnCropPositions; p++ ) {
				const bool nearEdge = std::abs( p - first ) <= EdgeBand || std::abs( p - last ) <= EdgeBand;
				// Up to 21 positions about each edge are kept, because that is where the answer
				// changes. Elsewhere job 8, for example, has phase 2 and keeps positions 2, 8, 14
				// and so on.
				if( nearEdge || p % InnerStep == job % InnerStep ) {
					samples[static_cast<size_t>( job )].Add( values.data() + static_cast<size_t>( p ) * static_cast<size_t>( front.FeatureCount() ),
						front.FeatureCount(), p >= first && p <= last ? 1 : 0 );
				}
			}
		}
	} );
	Fit::CDataset data( front.FeatureCount() );
	for( size_t job = 0; job < samples.size(); job++ ) {
		Join( data, samples[job], static_cast<int>( job ) );
	}
	std::printf( "cnn-simple: %zu positions of %d scans\n", data.Size(), count );
	Fit::CFitOptions logistic;
	logistic.Ridge = 1e-4;
	Fit::WriteFile( folder, Image::SimpleCnnCropModelName, ProfileModelFile( LogisticHead( Fit::FitLogistic( data, logistic ), front.FeatureCount() ) ) );
}

// Runs the library's whole simple crop on held-apart scans, so preparation, network and reading of
// the edges are judged together. The mean Jaccard must reach 0.6; the worst case is only printed.
bool JudgeProfiles( const Twk::CUnicodeString& folder, const CFamilyOptions& options )
{
	Fit::SearchPatternsFirst( folder );
	const int kinds = static_cast<int>( std::size( ProfileKinds ) );
	const int count = SceneCount( options, 40 ) * kinds;
	std::vector<double> jaccards( static_cast<size_t>( count ) );
	ParallelFor( count, options.Threads, [&]( int job ) {
		const PhotoScenes::CPhotoScene scene = Scene( false, ProfileKinds[job % kinds], job / kinds, 1000, 1400 );
		const Twk::CPtr<Image::ICropHypothesis> crop = Image::AnalyzeCropWithSimpleCnn( MatImage( job % 2 == 0 ? scene.Rgb : scene.Gray ).Ptr() );
		// The crop is the document's bounding rectangle: measured against the truth's.
		double left = 1e9;
		double right = -1e9;
		double top = 1e9;
		double bottom = -1e9;
		for( const cv::Point2d& corner : scene.Corners ) {
			left = std::min( left, corner.x );
			right = std::max( right, corner.x );
			top = std::min( top, corner.y );
			bottom = std::max( bottom, corner.y );
		}
		// Listed in the shared corner order, as the crop's own corners are compared with it.
		const CQuadrangle box = { CFPoint( left, top ), CFPoint( right, top ), CFPoint( right, bottom ), CFPoint( left, bottom ) };
		jaccards[static_cast<size_t>( job )] = Jaccard( HypothesisCorners( *crop ), box );
	} );
	Fit::SearchSharedPatternsOnly();
	double mean = 0;
	double worst = 1;
	for( const double j : jaccards ) {
		mean += j / count;
		worst = std::min( worst, j );
	}
	std::printf( "cnn-simple: %d flat scans (pages, ID cards): mean Jaccard %.3f of the bounding rectangle, worst %.3f\n", count, mean, worst );
	return mean >= 0.6;
}

} // namespace

// Each entry ties a family's name to the files it produces, its fitting function and its judging
// function. The judge loads from the folder the fit wrote to, so fitting comes first. The file
// names must equal those the fit functions write under.
std::vector<CModelFamily> CnnCropFamilies()
{
	return {
		{ "cnn-corners", { "CnnCrop.Detector.Generic.cnnmodel", "CnnCrop.Detector.GenericWithID.cnnmodel", "CnnCrop.Classifier.cnnmodel" }, FitCorners,
			JudgeCorners },
		{ "cnn-launch", { "CropLaunchCriteria.cnnmodel" }, FitLaunch, JudgeLaunch },
		{ "cnn-regressor", { "Image.CnnCrop.Regressor.OnlyID.cnnmodel" }, FitRegressor, JudgeRegressor },
		{ "cnn-simple", { "Image.CnnCrop.SimpleID.cnnmodel" }, FitProfiles, JudgeProfiles },
	};
}

} // namespace CropModels
