/*
 * Builds small convolutional networks whose feature layers carry hand-written weights, and joins
 * them to given dense heads to make serialized model files. Front lays down the fixed layers for a
 * TFront, with each builder reading the layer named in CBuilt::Last and then putting its own name
 * there, so the order of calls is the order of the network. CFrontNetwork runs a front alone and
 * returns its features, while the model file functions attach heads that expect those features in
 * the same order. That order of channels, taps and cells is the contract between the two uses:
 * changing it in a front makes existing head weights meaningless. For the detector, classifier and
 * profile models the last fixed layer is linear, so it is not stored but merged into the head.
 */
#include "tools/crop-models/CnnCropNetworks.h"

#include "image/models/CnnRunner.h"
#include "image/models/ModelWriters.h"
#include "image/crop/SimpleCnnCropAnalyzer.h"

#include "platform/ml/DnnBlob.h"
#include "platform/ml/DnnLayers.h"
#include "platform/ml/MathEngine.h"

#include "framework/Errors.h"
#include "framework/Geometry.h"

#include <array>
#include <functional>

namespace CropModels {

namespace {

using CFloats = Twk::CArray<float>;

// The first layer's channels: brightness bands, colour differences, and
// Sobel edges of the brightness in four directions, each sign apart.
constexpr std::array<float, 4> Bands = { -1.f, -0.5f, 0.f, 0.5f };
// Taps run row by row. The kernels answer to brightness rising to the right, downwards, to the
// lower right and to the lower left, and EdgePair's orientation is the index here.
constexpr float Sobel[4][9] = {
	{ -1, 0, 1, -2, 0, 2, -1, 0, 1 },
	{ -1, -2, -1, 0, 0, 0, 1, 2, 1 },
	{ -2, -1, 0, -1, 0, 1, 0, 1, 2 },
	{ 0, -1, -2, 1, 0, -1, 2, 1, 0 },
};
// 4 bands + 4 colour differences + 8 signed edges + 1 constant. The start indices below must
// follow the order in which FirstLayer pushes its filters; the assertion there checks the count
// but not the order.
constexpr int FirstChannels = 17;
constexpr int FirstBand = 0;
constexpr int FirstChroma = 4;
constexpr int FirstEdge = 8;
// 1 inside the image: after the zero padding of the next layers, where the
// image ends.
constexpr int Inside = 16;
// Edge strengths above this level, as features of their own.
constexpr float EdgeLevel = 0.1f;

constexpr int CellFeatures = 18;
constexpr int DetectorChannels = 9;
constexpr int DetectorTaps = 5;
constexpr int DetectorDilation = 2;
constexpr int ClassifierChannels = 4;
// The classifier's pooled grid (2 x 2 pixels a cell), the inner rectangle's
// first and last cell, the offsets read across each side and its segments.
constexpr int ClassifierGrid = 32;
constexpr int InnerFirst = 3;
constexpr int InnerLast = 28;
constexpr int SideOffsets = 9;
constexpr int SideSegments = 4;
// 4 sides x 4 segments x 9 offsets x 3 channels = 432.
constexpr int SideFeatures = 4 * SideSegments * SideOffsets * 3;
// The profile front: taps every ProfileStep positions up to ProfileReach
// away, and window means on either side.
constexpr int ProfileStep = 4;
constexpr int ProfileReach = 16;
// Both ends and the centre count: 2 * 16 / 4 + 1 = 9 taps, from -16 to 16.
constexpr int ProfileTaps = 2 * ProfileReach / ProfileStep + 1;
constexpr std::array<int, 3> ProfileWindows = { 8, 32, 128 };
// Must be no smaller than ProfileReach and the largest window, or ProfileFilters would silently
// cut off the taps beyond it.
constexpr int ProfileHalf = 128;

int WholeImageSide( TFront front )
{
	return front == TFront::Launch ? 64 : 128;
}

// The whole-image fronts' cells a side.
constexpr int WholeImageGrid = 4;

// A network under construction. Last names the layer that the next one will read from; setting it
// back to an earlier name starts a branch.
struct CBuilt {
	Twk::CPtr<Orlix::CDnn> Network;
	std::string Last;
};

// Weights are ordered by filter, then tap in row order, then input channel; free holds the
// filters' biases. The assertion catches a wrong number of weights, not a wrong order.
void Conv( CBuilt& built, const char* name, const Orlix::CConvolutionParams& params, int inputs, const CFloats& weights, const CFloats& free )
{
	TWK_ASSERT( static_cast<int>( weights.size() ) == params.FilterCount * params.FilterHeight * params.FilterWidth * inputs );
	Orlix::AddLayer<Orlix::CConvLayer>( *built.Network, name, { built.Last.c_str() } )->SetFilters( params, inputs, weights, free );
	built.Last = name;
}

void Relu( CBuilt& built, const char* name )
{
	Orlix::AddLayer<Orlix::CReLULayer>( *built.Network, name, { built.Last.c_str() } );
	built.Last = name;
}

// The first layer over the three brightness channels, 3 x 3.
void FirstLayer( CBuilt& built, int stride )
{
	CFloats weights;
	CFloats free;
	// A filter that looks at the middle pixel alone: tap 4 of the 3 x 3 window gets the channel
	// weights and the other eight get zero.
	const auto centre = [&]( const std::array<float, 3>& channels, float bias ) {
		for( int tap = 0; tap < 9; tap++ ) {
			for( int c = 0; c < 3; c++ ) {
				weights.push_back( tap == 4 ? channels[static_cast<size_t>( c )] : 0.f );
			}
		}
		free.push_back( bias );
	};
	const float third = 1.f / 3;
	// With the ReLU this gives max(0, mean - t), so a band starts to rise at its threshold. A mean
	// of 0.25 gives 1.25, 0.75, 0.25 and 0.
	for( const float t : Bands ) {
		centre( { third, third, third }, -t );
	}
	// Differences come in pairs of opposite sign because the ReLU drops negative values. Adding
	// the two channels of a pair later gives the absolute difference.
	centre( { 0.f, -1.f, 1.f }, 0 );
	centre( { 0.f, 1.f, -1.f }, 0 );
	centre( { 1.f, -1.f, 0.f }, 0 );
	centre( { -1.f, 1.f, 0.f }, 0 );
	for( const auto& kernel : Sobel ) {
		for( const float sign : { 1.f, -1.f } ) {
			for( int tap = 0; tap < 9; tap++ ) {
				for( int c = 0; c < 3; c++ ) {
					// The positive taps of a kernel sum to 4 and the negative ones to -4, so a
					// full step from -1 to 1 gives (4 + 4) / 8 = 1. The factor third averages the
					// colour channels.
					weights.push_back( sign * kernel[tap] / 8 * third );
				}
			}
			free.push_back( 0 );
		}
	}
	// Zero weights and a bias of 1 give a constant 1 at any pixel, whatever the image holds. This
	// is the channel Inside.
	centre( { 0.f, 0.f, 0.f }, 1 );
	TWK_ASSERT( static_cast<int>( free.size() ) == FirstChannels );
	Orlix::CConvolutionParams params;
	params.FilterCount = FirstChannels;
	params.FilterHeight = params.FilterWidth = 3;
	params.PaddingHeight = params.PaddingWidth = 1;
	params.StrideHeight = params.StrideWidth = stride;
	Conv( built, "conv1", params, 3, weights, free );
	Relu( built, "relu1" );
}

// Rows of weights over the first layer's channels.
class CCombination {
public:
	// Appends one output channel. A channel listed twice has its weights added up, and unlisted
	// channels stay at zero.
	void Add( const std::vector<std::pair<int, float>>& terms, float bias )
	{
		std::array<float, FirstChannels> row{};
		for( const auto& [channel, weight] : terms ) {
			row[static_cast<size_t>( channel )] += weight;
		}
		rows.push_back( row );
		free.push_back( bias );
	}
	int Count() const { return static_cast<int>( rows.size() ); }
	// Over a side x side window, each tap weighted alike.
	CFloats Weights( int side ) const
	{
		CFloats weights;
		const float share = 1.f / static_cast<float>( side * side );
		// Same order as Conv expects: filter, tap, channel. Sharing the weight keeps the scale
		// independent of the window: at side 3 a weight of 1 becomes 1/9 on nine taps, so a
		// constant channel value passes unchanged and the biases keep their meaning.
		for( const auto& row : rows ) {
			for( int tap = 0; tap < side * side; tap++ ) {
				for( const float w : row ) {
					weights.push_back( w * share );
				}
			}
		}
		return weights;
	}
	const CFloats& Free() const { return free; }

private:
	std::vector<std::array<float, FirstChannels>> rows;
	CFloats free;
};

// Both signs of one direction. After the ReLU at most one of them is above zero, so their sum is
// the edge strength without its sign.
std::vector<std::pair<int, float>> EdgePair( int orientation, float weight = 1.f )
{
	return { { FirstEdge + 2 * orientation, weight }, { FirstEdge + 2 * orientation + 1, weight } };
}

std::vector<std::pair<int, float>> AllEdges( float weight )
{
	std::vector<std::pair<int, float>> terms;
	for( int e = 0; e < 8; e++ ) {
		terms.emplace_back( FirstEdge + e, weight );
	}
	return terms;
}

// Padding by side / 2 keeps the size at stride 1 for an odd side; for side 1 it is zero. The
// padded zeros lower the averages at the border.
void SecondLayer( CBuilt& built, const CCombination& combination, int side, int stride )
{
	Orlix::CConvolutionParams params;
	params.FilterCount = combination.Count();
	params.FilterHeight = params.FilterWidth = side;
	params.PaddingHeight = params.PaddingWidth = side / 2;
	params.StrideHeight = params.StrideWidth = stride;
	Conv( built, "conv2", params, FirstChannels, combination.Weights( side ), combination.Free() );
	Relu( built, "relu2" );
}

// The stride equals the window, so the cells tile the image without overlap.
void MeanPool( CBuilt& built, int side )
{
	Orlix::AddLayer<Orlix::CMeanPoolingLayer>( *built.Network, "pool", { built.Last.c_str() } )
		->SetParams( Orlix::CPoolingParams{ side, side, side, side } );
	built.Last = "pool";
}

// Yields 18 channels averaged over a 4 x 4 grid, 288 features in all. The pooling window is 16
// pixels for a side of 64 and 32 for 128, so the input must have the side given by WholeImageSide.
void WholeImageFront( CBuilt& built, TFront front )
{
	FirstLayer( built, 1 );
	CCombination combination;
	for( int b = 0; b < 4; b++ ) {
		combination.Add( { { FirstBand + b, 1.f } }, 0 );
	}
	combination.Add( { { FirstChroma, 1.f }, { FirstChroma + 1, 1.f } }, 0 );
	combination.Add( { { FirstChroma + 2, 1.f }, { FirstChroma + 3, 1.f } }, 0 );
	for( int o = 0; o < 4; o++ ) {
		combination.Add( EdgePair( o ), 0 );
	}
	// The same strengths, less the level and cut at zero before pooling: 0.15 leaves 0.05, while
	// 0.08 leaves nothing. Weak texture thus doesn't add up to the mean of a strong edge.
	for( int o = 0; o < 4; o++ ) {
		combination.Add( EdgePair( o ), -EdgeLevel );
	}
	// The first four edge channels are the two signs of the first two directions. Kept apart, they
	// tell which side of the edge is brighter, which the sums above lose.
	for( int e = 0; e < 4; e++ ) {
		combination.Add( { { FirstEdge + e, 1.f } }, 0 );
	}
	TWK_ASSERT( combination.Count() == CellFeatures );
	SecondLayer( built, combination, 1, 1 );
	MeanPool( built, WholeImageSide( front ) / WholeImageGrid );
}

// Two strides of 2 make one cell for 4 pixels each way. Nothing here fixes the image size, so the
// map of cells grows with the image.
void DetectorBase( CBuilt& built )
{
	FirstLayer( built, 2 );
	CCombination combination;
	combination.Add( { { FirstBand, 1.f } }, 0 );
	combination.Add( { { FirstBand + 2, 1.f } }, 0 );
	combination.Add( { { FirstChroma, 1.f }, { FirstChroma + 1, 1.f }, { FirstChroma + 2, 1.f }, { FirstChroma + 3, 1.f } }, 0 );
	for( int o = 0; o < 4; o++ ) {
		combination.Add( EdgePair( o ), 0 );
	}
	// Sums the strengths over the four directions before the threshold of 0.2, so an edge that
	// answers in several directions passes more easily.
	combination.Add( AllEdges( 1.f ), -2 * EdgeLevel );
	// The 3 x 3 mean of the constant 1 falls where the window covers padding: 1 well inside, 6/9
	// with one row outside, 4/9 at a corner.
	combination.Add( { { Inside, 1.f } }, 0 );
	TWK_ASSERT( combination.Count() == DetectorChannels );
	SecondLayer( built, combination, 3, 2 );
}

// The dilated 5 x 5 window around each cell: filters of the front (each
// cell's neighbourhood laid out as its channels, tap by tap) or the head's.
Orlix::CConvolutionParams AroundParams( int filters )
{
	Orlix::CConvolutionParams params;
	params.FilterCount = filters;
	params.FilterHeight = params.FilterWidth = DetectorTaps;
	params.DilationHeight = params.DilationWidth = DetectorDilation;
	// Five taps spaced 2 apart span 9 cells, so padding by 5 / 2 * 2 = 4 (integer division first)
	// keeps one output for each cell.
	params.PaddingHeight = params.PaddingWidth = DetectorTaps / 2 * DetectorDilation;
	return params;
}

void DetectorFront( CBuilt& built )
{
	DetectorBase( built );
	CFloats weights;
	constexpr int taps = DetectorTaps * DetectorTaps;
	// Each filter copies one value: output channel tap * 9 + c is channel c at that tap, 225
	// channels in all. This is also the weight order of a single 5 x 5 filter over 9 channels,
	// which lets DetectorModelFile use the head's weights directly.
	for( int tap = 0; tap < taps; tap++ ) {
		for( int c = 0; c < DetectorChannels; c++ ) {
			for( int t = 0; t < taps; t++ ) {
				for( int k = 0; k < DetectorChannels; k++ ) {
					weights.push_back( t == tap && k == c ? 1.f : 0.f );
				}
			}
		}
	}
	Conv( built, "around", AroundParams( taps * DetectorChannels ), DetectorChannels, weights, {} );
}

// Channel 0 is brightness, 1 the edges with brightness changing along x, 2 those along y, 3 both
// diagonals. ProfileWeights picks channels by these indices.
void ClassifierBase( CBuilt& built )
{
	FirstLayer( built, 1 );
	CCombination combination;
	combination.Add( { { FirstBand, 1.f } }, 0 );
	combination.Add( EdgePair( 0 ), 0 );
	combination.Add( EdgePair( 1 ), 0 );
	std::vector<std::pair<int, float>> diagonals = EdgePair( 2 );
	const auto other = EdgePair( 3 );
	diagonals.insert( diagonals.end(), other.begin(), other.end() );
	combination.Add( diagonals, 0 );
	TWK_ASSERT( combination.Count() == ClassifierChannels );
	SecondLayer( built, combination, 1, 1 );
	// Pools 2 x 2 pixels, so a 64 x 64 input gives the 32 x 32 grid that the following dense
	// layer's fixed 4096 inputs require.
	MeanPool( built, 64 / ClassifierGrid );
}

constexpr int ClassifierInputs = ClassifierGrid * ClassifierGrid * ClassifierChannels;

// Profiles across each side of the pooled grid: for each side, segment along it and
// offset from the outer edge inwards, the edge across the side, the edge
// along it and the brightness; then the inside's means. Rows of
// ClassifierInputs weights.
CFloats ProfileWeights()
{
	constexpr int grid = ClassifierGrid;
	constexpr int inputs = ClassifierInputs;
	CFloats weights;
	// Appends one output row that averages a channel over the given cells. The index assumes the
	// grid is flattened by row, then column, then channel. The cell list must not be empty, as its
	// size is the divisor.
	const auto row = [&]( const std::vector<std::pair<int, int>>& cells, int channel ) {
		const size_t start = weights.size();
		weights.resize( start + inputs, 0.f );
		const float share = 1.f / static_cast<float>( cells.size() );
		for( const auto& [x, y] : cells ) {
			weights[start + static_cast<size_t>( ( y * grid + x ) * ClassifierChannels + channel )] += share;
		}
	};
	constexpr int inner = InnerLast - InnerFirst + 1;
	for( int side = 0; side < 4; side++ ) {
		// Sides go top, left, bottom, right. Across a horizontal side brightness changes along y,
		// hence channel 2; for a vertical side the two edge channels swap.
		const bool horizontal = side % 2 == 0;
		const int across = horizontal ? 2 : 1;
		const int along = horizontal ? 1 : 2;
		for( int segment = 0; segment < SideSegments; segment++ ) {
			// The 26 inner cells don't divide evenly by 4, so the bounds are rounded down from the
			// start: [3, 9), [9, 16), [16, 22), [22, 29). Neighbours share a bound, so no cell is
			// skipped or counted twice.
			const int from = InnerFirst + segment * inner / SideSegments;
			const int to = InnerFirst + ( segment + 1 ) * inner / SideSegments;
			for( int r = 0; r < SideOffsets; r++ ) {
				// Offsets count inwards from the near edge: r = 0 is row or column 0 for top and
				// left, but 31 for bottom and right.
				const int depth = side < 2 ? r : grid - 1 - r;
				std::vector<std::pair<int, int>> cells;
				for( int p = from; p < to; p++ ) {
					cells.emplace_back( horizontal ? std::make_pair( p, depth ) : std::make_pair( depth, p ) );
				}
				for( const int channel : { across, along, 0 } ) {
					row( cells, channel );
				}
			}
		}
	}
	std::vector<std::pair<int, int>> inside;
	// Starts just past the 9 offsets read from each side, leaving cells 9 to 22 both ways, 196 in
	// all.
	for( int y = 9; y < grid - 9; y++ ) {
		for( int x = 9; x < grid - 9; x++ ) {
			inside.emplace_back( x, y );
		}
	}
	for( int c = 0; c < ClassifierChannels; c++ ) {
		row( inside, c );
	}
	return weights;
}

void ClassifierFront( CBuilt& built )
{
	ClassifierBase( built );
	Orlix::AddLayer<Orlix::CFullyConnectedLayer>( *built.Network, "profiles", { built.Last.c_str() } )
		->SetWeights( SideFeatures + ClassifierChannels, ClassifierInputs, ProfileWeights(), {} );
	built.Last = "profiles";
}

constexpr int ProfileHeight = 2 * ProfileHalf + 1;

// The profile front's filters, each ProfileHeight x the channels.
CFloats ProfileFilters()
{
	constexpr int channels = Image::SimpleCnnCropChannels;
	constexpr int height = ProfileHeight;
	CFloats weights;
	// Appends one filter that reads a single input channel. The weight is asked for by offset from
	// the centre, -128 to 128.
	const auto filter = [&]( int channel, const std::function<float( int offset )>& weight ) {
		for( int y = 0; y < height; y++ ) {
			for( int c = 0; c < channels; c++ ) {
				weights.push_back( c == channel ? weight( y - ProfileHalf ) : 0.f );
			}
		}
	};
	for( int tap = -ProfileReach; tap <= ProfileReach; tap += ProfileStep ) {
		for( int c = 0; c < channels; c++ ) {
			filter( c, [tap]( int offset ) { return offset == tap ? 1.f : 0.f; } );
		}
	}
	// Means of the positions before and after the current one, which is itself left out. The share
	// is fixed, so near the ends the padded zeros count as values and pull the mean towards zero.
	for( const int window : ProfileWindows ) {
		const float share = 1.f / static_cast<float>( window );
		for( int c = 0; c < channels; c++ ) {
			filter( c, [=]( int offset ) { return offset < 0 && offset >= -window ? share : 0.f; } );
			filter( c, [=]( int offset ) { return offset > 0 && offset <= window ? share : 0.f; } );
		}
	}
	return weights;
}

// A height of 257 with padding of 128 gives one output for each input position.
Orlix::CConvolutionParams ProfileParams( int filters )
{
	Orlix::CConvolutionParams params;
	params.FilterCount = filters;
	params.FilterHeight = ProfileHeight;
	params.PaddingHeight = ProfileHalf;
	return params;
}

void ProfileFront( CBuilt& built )
{
	Conv( built, "around", ProfileParams( FrontFeatureCount( TFront::Profile ) ), Image::SimpleCnnCropChannels, ProfileFilters(), {} );
}

// The head's sum of fixed rows: head weight i times row i, summed; rows of
// size values each.
CFloats Folded( const CDenseHead& head, const CFloats& rows, size_t size )
{
	// Folding works because the fixed layer has no bias and no activation follows it: the head
	// applied to its outputs equals one row applied to its inputs. The head's bias, its last
	// weight, is left out here and passed on by the callers.
	TWK_ASSERT( head.Outputs == 1 && rows.size() == size * static_cast<size_t>( head.Inputs ) );
	// Summed in double and narrowed once at the end, so that adding hundreds of rows doesn't pile
	// up float rounding.
	std::vector<double> sum( size, 0.0 );
	for( size_t i = 0; i < static_cast<size_t>( head.Inputs ); i++ ) {
		for( size_t k = 0; k < size; k++ ) {
			sum[k] += head.Weights[i] * rows[i * size + k];
		}
	}
	return CFloats( sum.begin(), sum.end() );
}

// The front; without its last fixed layer (the one the heads fold into)
// when asked.
CBuilt Front( TFront front, bool whole = true )
{
	CBuilt built{ Twk::CPtr<Orlix::CDnn>( new Orlix::CDnn( *Orlix::GetDefaultMathEngine() ) ), "in" };
	Orlix::AddLayer<Orlix::CSourceLayer>( *built.Network, "in" );
	switch( front ) {
		case TFront::Launch:
		case TFront::Regressor:
			WholeImageFront( built, front );
			break;
		case TFront::Detector:
			whole ? DetectorFront( built ) : DetectorBase( built );
			break;
		case TFront::Classifier:
			whole ? ClassifierFront( built ) : ClassifierBase( built );
			break;
		// The fixed filters are this front's sole layer, so without them Last remains "in" and the
		// head reads the input itself.
		case TFront::Profile:
			if( whole ) {
				ProfileFront( built );
			}
			break;
	}
	return built;
}

// The head holds one row for each output: Inputs weights, then the bias. With 2 outputs and 3
// inputs that is 8 values, with biases at 3 and 7. The layer takes the two kinds separately.
void Dense( CBuilt& built, const char* name, const CDenseHead& head )
{
	TWK_ASSERT( static_cast<int>( head.Weights.size() ) == head.Outputs * ( head.Inputs + 1 ) );
	CFloats weights;
	CFloats free;
	for( size_t o = 0; o < static_cast<size_t>( head.Outputs ); o++ ) {
		const size_t row = o * static_cast<size_t>( head.Inputs + 1 );
		for( size_t i = 0; i < static_cast<size_t>( head.Inputs ); i++ ) {
			weights.push_back( static_cast<float>( head.Weights[row + i] ) );
		}
		free.push_back( static_cast<float>( head.Weights[row + static_cast<size_t>( head.Inputs )] ) );
	}
	Orlix::AddLayer<Orlix::CFullyConnectedLayer>( *built.Network, name, { built.Last.c_str() } )
		->SetWeights( head.Outputs, head.Inputs, weights, free );
	built.Last = name;
}

template <class TLayer>
void Activation( CBuilt& built, const char* name )
{
	Orlix::AddLayer<TLayer>( *built.Network, name, { built.Last.c_str() } );
	built.Last = name;
}

// Leaves Last as it was, since nothing reads from a sink. The name is the one by which a runner
// asks for the output.
void Sink( CBuilt& built, const char* name )
{
	Orlix::AddLayer<Orlix::CSinkLayer>( *built.Network, name, { built.Last.c_str() } );
}

// Stores the filler with the network, so the model carries the same image preparation that
// CFrontNetwork used for its features.
CBytes Save( CBuilt& built, TFront front, const CMetaparams& metaparams = {} )
{
	const auto filler = FrontFiller( front );
	return Image::SaveSerializedObject( *Image::CreateCnnStorage( *built.Network, filler.Ptr(), metaparams ) );
}

} // namespace

// Must equal the number of values that the whole front yields, for one cell with the detector and
// for one position with the profile: 288 for the whole-image fronts, 225, 436, and 15 for each
// input channel of the profile.
int FrontFeatureCount( TFront front )
{
	switch( front ) {
		case TFront::Launch:
		case TFront::Regressor:
			return WholeImageGrid * WholeImageGrid * CellFeatures;
		case TFront::Detector:
			return DetectorTaps * DetectorTaps * DetectorChannels;
		case TFront::Classifier:
			return SideFeatures + ClassifierChannels;
		case TFront::Profile:
			return ( ProfileTaps + 2 * static_cast<int>( ProfileWindows.size() ) ) * Image::SimpleCnnCropChannels;
	}
	return 0;
}

// Launch and Regressor need a fixed size for their 4 x 4 grid; the other image fronts set none.
// The profile front reads numbers instead of images and has no filler.
Twk::CPtr<Image::Cnn::IImageSourceBlobFiller> FrontFiller( TFront front )
{
	switch( front ) {
		case TFront::Launch:
		case TFront::Regressor:
			return Image::Cnn::CreateImageFiller( 3, 2.f / 255, -1.f, Twk::CSize( WholeImageSide( front ), WholeImageSide( front ) ) );
		case TFront::Detector:
		case TFront::Classifier:
			return Image::Cnn::CreateImageFiller( 3, 2.f / 255, -1.f );
		case TFront::Profile:
			return nullptr;
	}
	return nullptr;
}

CFrontNetwork::CFrontNetwork( TFront front ) : kind( front )
{
	CBuilt built = Front( front );
	Sink( built, "Features" );
	const auto filler = FrontFiller( front );
	storage = Image::CreateCnnStorage( *built.Network, filler.Ptr() );
}

// For the image fronts; the profile front takes its input through RunProfile. A new runner is made
// from the storage on each call.
Twk::CPtr<Orlix::CDnnBlob> CFrontNetwork::Run( const Twk::CArray<Twk::CPtr<Image::IImage>>& images ) const
{
	TWK_ASSERT( kind != TFront::Profile );
	Image::Cnn::CImageRunner runner( storage.Ptr() );
	runner.SetImagesInput( images, "in" );
	runner.Run( false );
	const Twk::CPtr<Orlix::CDnnBlob> output = runner.GetOutput( "Features" );
	TWK_ASSERT( output != nullptr );
	return output;
}

Twk::CPtr<Orlix::CDnnBlob> CFrontNetwork::RunProfile( const Twk::CArray<float>& input ) const
{
	TWK_ASSERT( kind == TFront::Profile );
	Image::Cnn::CRunner runner( storage.Ptr() );
	// Positions lie along the height, the direction in which the profile filters run, and the
	// width is 1.
	runner.SetInput( "in", { input }, Image::Cnn::CInputDims{ 1, Image::SimpleCnnCropPositions, 1, Image::SimpleCnnCropChannels } );
	runner.Run( false );
	const Twk::CPtr<Orlix::CDnnBlob> output = runner.GetOutput( "Features" );
	TWK_ASSERT( output != nullptr );
	return output;
}

CBytes LaunchModelFile( const CDenseHead& head )
{
	CBuilt built = Front( TFront::Launch );
	Dense( built, "head", head );
	Activation<Orlix::CSoftmaxLayer>( built, "softmax" );
	Sink( built, "ProbsOutput" );
	return Save( built, TFront::Launch );
}

// Two heads share one front: the corners pass through tanh into -1 to 1, the confidence through
// its own branch.
CBytes RegressorModelFile( const CDenseHead& corners, const CDenseHead& confidence )
{
	CBuilt built = Front( TFront::Regressor );
	const std::string front = built.Last;
	Dense( built, "xy", corners );
	Activation<Orlix::CTanhLayer>( built, "tanh" );
	Sink( built, "XyMeanOut" );
	// Goes back to the front's output; otherwise the confidence head would read the corners after
	// tanh.
	built.Last = front;
	Dense( built, "conf", confidence );
	Activation<Orlix::CSigmoidLayer>( built, "sigmoid" );
	// Computes 2p - 1 and cuts it at zero, stretching the upper half of the sigmoid over 0 to 1:
	// 0.75 becomes 0.5, and 0.5 or less becomes 0.
	Dense( built, "positive", CDenseHead{ 1, 1, { 2.0, -1.0 } } );
	Activation<Orlix::CReLULayer>( built, "clip" );
	Sink( built, "ConfOut" );
	return Save( built, TFront::Regressor );
}

CBytes DetectorModelFile( const CDenseHead& head, const CMetaparams& metaparams )
{
	// The head over each cell's laid-out neighbourhood runs as one filter
	// over the neighbourhood itself: its weights are in the layout's order.
	TWK_ASSERT( head.Outputs == 1 && head.Inputs == FrontFeatureCount( TFront::Detector ) );
	CBuilt built = Front( TFront::Detector, false );
	CFloats weights;
	for( int i = 0; i < head.Inputs; i++ ) {
		weights.push_back( static_cast<float>( head.Weights[static_cast<size_t>( i )] ) );
	}
	// Uses the same window as the front's "around" layer; a different dilation or padding would
	// apply the weights to other cells than those the features came from.
	Conv( built, "head", AroundParams( 1 ), DetectorChannels, weights, { static_cast<float>( head.Weights.back() ) } );
	Activation<Orlix::CSigmoidLayer>( built, "sigmoid" );
	Sink( built, "Maps" );
	return Save( built, TFront::Detector, metaparams );
}

CBytes ClassifierModelFile( const CDenseHead& head, const CMetaparams& metaparams )
{
	// The head over the side profiles folds into one dense row.
	CBuilt built = Front( TFront::Classifier, false );
	// Turns 436 rows of 4096 weights into one row of 4096, read straight from the pooled grid.
	const CFloats weights = Folded( head, ProfileWeights(), ClassifierInputs );
	Orlix::AddLayer<Orlix::CFullyConnectedLayer>( *built.Network, "head", { built.Last.c_str() } )
		->SetWeights( 1, ClassifierInputs, weights, { static_cast<float>( head.Weights.back() ) } );
	built.Last = "head";
	Activation<Orlix::CSigmoidLayer>( built, "sigmoid" );
	Sink( built, "Score" );
	return Save( built, TFront::Classifier, metaparams );
}

CBytes ProfileModelFile( const CDenseHead& head )
{
	// The head over the front's filters folds into one filter.
	CBuilt built = Front( TFront::Profile, false );
	const size_t size = static_cast<size_t>( ProfileHeight ) * Image::SimpleCnnCropChannels;
	Conv( built, "head", ProfileParams( 1 ), Image::SimpleCnnCropChannels, Folded( head, ProfileFilters(), size ),
		{ static_cast<float>( head.Weights.back() ) } );
	Activation<Orlix::CSigmoidLayer>( built, "sigmoid" );
	// Swaps height and width, so the scores, one for each position along the height, come out
	// along the width.
	Orlix::AddLayer<Orlix::CTransposeLayer>( *built.Network, "along", { built.Last.c_str() } )->SetDimensions( Orlix::BD_Height, Orlix::BD_Width );
	built.Last = "along";
	Sink( built, "Extent" );
	// Stored without a filler, because the input is an array of numbers.
	return Image::SaveSerializedObject( *Image::CreateCnnStorage( *built.Network ) );
}

} // namespace CropModels
