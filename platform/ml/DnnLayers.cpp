/*
 * Implements the layers that compute: dense, convolution, pooling, activations, softmax and
 * transposition, and registers them with the source and sink under their archive names. A layer's
 * Reshape derives the output shape from the input shape and caches what the run needs; its RunOnce
 * then fills the output blob, which the network has allocated between the two calls. Blob data is
 * treated as row-major with channels innermost, so most of the work is done on Eigen maps laid
 * directly over blob memory. Parameters are checked by assertions when set in code and by
 * bad-archive errors when loaded.
 */
#include "platform/ml/DnnLayers.h"
#include "platform/ml/DnnKernels.h"

#include "framework/Archive.h"
#include "framework/Errors.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Orlix {

// These names are written into archives as the class of each layer record. Changing one makes
// networks already stored with it fail to load.
ORLIX_REGISTER_LAYER( CSourceLayer, "Orlix.SourceLayer" );
ORLIX_REGISTER_LAYER( CSinkLayer, "Orlix.SinkLayer" );
ORLIX_REGISTER_LAYER( CFullyConnectedLayer, "Orlix.FullyConnectedLayer" );
ORLIX_REGISTER_LAYER( CConvLayer, "Orlix.ConvLayer" );
ORLIX_REGISTER_LAYER( CMaxPoolingLayer, "Orlix.MaxPoolingLayer" );
ORLIX_REGISTER_LAYER( CMeanPoolingLayer, "Orlix.MeanPoolingLayer" );
ORLIX_REGISTER_LAYER( CReLULayer, "Orlix.ReLULayer" );
ORLIX_REGISTER_LAYER( CSigmoidLayer, "Orlix.SigmoidLayer" );
ORLIX_REGISTER_LAYER( CTanhLayer, "Orlix.TanhLayer" );
ORLIX_REGISTER_LAYER( CSoftmaxLayer, "Orlix.SoftmaxLayer" );
ORLIX_REGISTER_LAYER( CTransposeLayer, "Orlix.TransposeLayer" );

namespace {

using CMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using CMatrixMap = Eigen::Map<CMatrix>;
using CConstMatrixMap = Eigen::Map<const CMatrix>;
using CConstVectorMap = Eigen::Map<const Eigen::RowVectorXf>;
using CArrayMap = Eigen::Map<Eigen::ArrayXf>;
using CConstArrayMap = Eigen::Map<const Eigen::ArrayXf>;

// Shared by the parameter records of the dense, convolution, pooling and transpose layers, so a
// change here affects all four.
constexpr int ParamsVersion = 0;
// Filters, strides, paddings and dilations above this are refused in records.
constexpr uint64_t MaxWindow = 1 << 16;
// The im2col rows of a convolution are built in bands of about this many floats.
constexpr int64_t ConvBandFloats = int64_t{ 1 } << 18;

// The upper bound goes to ReadCompact, so only the lower one is tested here. The maximum must fit
// an int for the cast to keep the value.
int ReadSize( Twk::CArchive& archive, uint64_t min, uint64_t max )
{
	const uint64_t value = archive.ReadCompact( max );
	if( value < min ) {
		archive.ThrowBadArchive();
	}
	return static_cast<int>( value );
}

// The size must not be negative: the cast would turn -1 into the largest 64-bit value.
void WriteSize( Twk::CArchive& archive, int value )
{
	archive.WriteCompact( static_cast<uint64_t>( value ) );
}

// The output of a window layer's side, or 0 when no window fits.
int64_t OutputSide( int64_t input, int64_t padding, int64_t window, int64_t stride )
{
	// Padding counts on both sides. An input of 5 with padding 1, window 3 and stride 2 leaves
	// room for 4, which gives 4 / 2 + 1 = 3 positions.
	const int64_t room = input + 2 * padding - window;
	// Negative room needs its own case, because integer division rounds toward zero: -1 / 2 + 1
	// would report one window where none fits.
	return room < 0 ? 0 : room / stride + 1;
}

// Builds the output shape of a window layer from its input shape, keeping the data type and the
// dimensions not set here. Sizes arrive as 64-bit values so that they can be checked before they
// are narrowed to int.
CBlobDesc ImageDesc( const CBlobDesc& input, int64_t height, int64_t width, int64_t channels )
{
	if( height < 1 || width < 1 ) {
		TWK_INTERNAL_ERROR( "the window of the layer does not fit its input" );
	}
	if( height > CBlobDesc::MaxDimension || width > CBlobDesc::MaxDimension || channels > CBlobDesc::MaxDimension ) {
		Twk::GenerateMemoryException();
	}
	CBlobDesc desc = input;
	desc.SetDimSize( BD_Height, static_cast<int>( height ) );
	desc.SetDimSize( BD_Width, static_cast<int>( width ) );
	// Depth is folded into the channels, so callers pass a channel count that already accounts for
	// it.
	desc.SetDimSize( BD_Depth, 1 );
	desc.SetDimSize( BD_Channels, static_cast<int>( channels ) );
	return desc;
}

} // namespace

// Stores or loads the weights, a flag, and the free terms if the flag is set. On loading, the
// counts come from parameters the caller has just read, so those must be serialized first.
void CWeightedLayer::SerializeWeights( Twk::CArchive& archive, int64_t weightCount, int freeTermCount )
{
	const auto serializeFloats = [&archive]( Twk::CArray<float>& values, int64_t count ) {
		if( archive.IsStoring() ) {
			archive.Write( values.data(), values.size() * sizeof( float ) );
			return;
		}
		if( count < 0 || count > CBlobDesc::MaxBlobSize ) {
			archive.ThrowBadArchive();
		}
		// Tests the count against the archive before memory is taken for it, so a damaged record
		// does not cause a huge allocation.
		archive.CheckCount( static_cast<uint64_t>( count ), sizeof( float ) );
		values.assign( static_cast<size_t>( count ), 0.f );
		archive.Read( values.data(), values.size() * sizeof( float ) );
	};
	serializeFloats( weights, weightCount );
	// When loading, this first value is replaced by the stored flag.
	bool hasFreeTerms = !freeTerms.empty();
	archive.Serialize( hasFreeTerms );
	if( hasFreeTerms ) {
		serializeFloats( freeTerms, freeTermCount );
	} else if( archive.IsLoading() ) {
		// An empty array is what marks a layer without free terms, so values from before the load
		// must go.
		freeTerms.clear();
	}
}

// Dense ------------------------------------------------------------------------

void CFullyConnectedLayer::SetWeights( int newElementCount, int newInputSize, const Twk::CArray<float>& newWeights,
	const Twk::CArray<float>& newFreeTerms )
{
	TWK_ASSERT( newElementCount >= 1 && newInputSize >= 1 );
	// Widened to 64 bits before multiplying, since the product of two ints may not fit an int.
	TWK_ASSERT( static_cast<int64_t>( newElementCount ) * newInputSize <= CBlobDesc::MaxBlobSize );
	TWK_ASSERT( newWeights.size() == static_cast<size_t>( newElementCount ) * static_cast<size_t>( newInputSize ) );
	TWK_ASSERT( newFreeTerms.empty() || newFreeTerms.size() == static_cast<size_t>( newElementCount ) );
	elementCount = newElementCount;
	inputSize = newInputSize;
	weights = newWeights;
	freeTerms = newFreeTerms;
}

void CFullyConnectedLayer::Reshape()
{
	// Only the total size of an object matters: an image of 4 x 4 with 3 channels is accepted by a
	// layer of input size 48 and read as one flat row.
	if( inputDescs[0].ObjectSize() != inputSize ) {
		TWK_INTERNAL_ERROR( "the input of a dense layer is not of its size" );
	}
	CBlobDesc desc = inputDescs[0];
	desc.SetDimSize( BD_Height, 1 );
	desc.SetDimSize( BD_Width, 1 );
	desc.SetDimSize( BD_Depth, 1 );
	desc.SetDimSize( BD_Channels, elementCount );
	outputDesc = desc;
}

void CFullyConnectedLayer::RunOnce()
{
	const Eigen::Index objects = static_cast<Eigen::Index>( inputBlobs[0]->GetObjectCount() );
	const CConstMatrixMap input( inputBlobs[0]->GetData(), objects, inputSize );
	const CConstMatrixMap weightMatrix( weights.data(), elementCount, inputSize );
	CMatrixMap output( outputBlob->GetData(), objects, elementCount );
	// Weights hold one row per output element, so objects x inputSize times the transposed
	// inputSize x elementCount gives objects x elementCount. With noalias Eigen writes straight
	// into the blob without a temporary, which requires that the output does not overlap the
	// operands.
	output.noalias() = input * weightMatrix.transpose();
	if( !freeTerms.empty() ) {
		// Adds one free term per output element to the row of each object.
		output.rowwise() += CConstVectorMap( freeTerms.data(), elementCount );
	}
}

void CFullyConnectedLayer::SerializeParams( Twk::CArchive& archive )
{
	archive.SerializeVersion( ParamsVersion );
	if( archive.IsStoring() ) {
		WriteSize( archive, elementCount );
		WriteSize( archive, inputSize );
	} else {
		elementCount = ReadSize( archive, 1, CBlobDesc::MaxDimension );
		inputSize = ReadSize( archive, 1, CBlobDesc::MaxDimension );
	}
	// The product is formed in 64 bits, and SerializeWeights refuses it when loading if it exceeds
	// the blob limit.
	SerializeWeights( archive, static_cast<int64_t>( elementCount ) * inputSize, elementCount );
}

// Convolution -----------------------------------------------------------------

void CConvLayer::SetFilters( const CConvolutionParams& newParams, int newInputChannels, const Twk::CArray<float>& newWeights,
	const Twk::CArray<float>& newFreeTerms )
{
	TWK_ASSERT( newParams.FilterCount >= 1 && newParams.FilterHeight >= 1 && newParams.FilterWidth >= 1 );
	TWK_ASSERT( newParams.StrideHeight >= 1 && newParams.StrideWidth >= 1 );
	TWK_ASSERT( newParams.PaddingHeight >= 0 && newParams.PaddingWidth >= 0 );
	TWK_ASSERT( newParams.DilationHeight >= 1 && newParams.DilationWidth >= 1 );
	TWK_ASSERT( newInputChannels >= 1 );
	// One filter spans its height, width and all input channels. The weights hold whole filters
	// one after another, each in the order height, width, channel, which is the order RunOnce lays
	// out its window rows.
	const int64_t filterSize = static_cast<int64_t>( newParams.FilterHeight ) * newParams.FilterWidth * newInputChannels;
	TWK_ASSERT( filterSize * newParams.FilterCount <= CBlobDesc::MaxBlobSize );
	TWK_ASSERT( newWeights.size() == static_cast<size_t>( filterSize * newParams.FilterCount ) );
	TWK_ASSERT( newFreeTerms.empty() || newFreeTerms.size() == static_cast<size_t>( newParams.FilterCount ) );
	params = newParams;
	inputChannels = newInputChannels;
	weights = newWeights;
	freeTerms = newFreeTerms;
}

void CConvLayer::Reshape()
{
	const CBlobDesc& input = inputDescs[0];
	// Depth and channels together act as the channels of the filter, so depth 2 with 3 channels
	// suits a filter of 6.
	if( static_cast<int64_t>( input.Depth() ) * input.Channels() != inputChannels ) {
		TWK_INTERNAL_ERROR( "the input of a convolution has other channels than its filters" );
	}
	// The window is measured with its gaps: a filter of 3 with dilation 2 reaches over (3 - 1) * 2
	// + 1 = 5 input rows.
	const int64_t height = OutputSide( input.Height(), params.PaddingHeight,
		static_cast<int64_t>( params.FilterHeight - 1 ) * params.DilationHeight + 1, params.StrideHeight );
	const int64_t width = OutputSide( input.Width(), params.PaddingWidth,
		static_cast<int64_t>( params.FilterWidth - 1 ) * params.DilationWidth + 1, params.StrideWidth );
	outputDesc = ImageDesc( input, height, width, params.FilterCount );
	outputHeight = static_cast<int>( height );
	outputWidth = static_cast<int>( width );
	// Emptied first because RunOnce chooses its multiplication by whether this array has data.
	// Left empty, it sends the product through Eigen.
	packedFilters.clear();
	if( DnnKernels::CanMultiplyPacked( params.FilterCount ) ) {
		const size_t filterSize = weights.size() / static_cast<size_t>( params.FilterCount );
		packedFilters.resize( weights.size() );
		for( size_t f = 0; f < static_cast<size_t>( params.FilterCount ); f++ ) {
			for( size_t k = 0; k < filterSize; k++ ) {
				// Transposes the weights so that values with the same position in their filters
				// lie side by side, ready to be loaded as vectors. With 8 filters of 2 values,
				// value 1 of filter 3 moves from 3 * 2 + 1 = 7 to 1 * 8 + 3 = 11.
				packedFilters[k * static_cast<size_t>( params.FilterCount ) + f] = weights[f * filterSize + k];
			}
		}
	}
}

// Turns convolution into matrix products: each output position becomes a row holding its window's
// input values, and the rows are multiplied by the filters. Working in bands of output rows bounds
// the memory these window rows take.
void CConvLayer::RunOnce()
{
	const CBlobDesc& input = inputDescs[0];
	const int inputHeight = input.Height();
	const int inputWidth = input.Width();
	const int channels = inputChannels;
	const int filterCount = params.FilterCount;
	const int64_t filterSize = static_cast<int64_t>( params.FilterHeight ) * params.FilterWidth * channels;
	const int64_t inputObjectSize = input.ObjectSize();
	const int64_t outputObjectSize = outputDesc.ObjectSize();
	const int64_t objects = input.ObjectCount();
	// Bands of whole output rows whose im2col rows take about ConvBandFloats.
	const int64_t rowFloats = filterSize * outputWidth;
	// With 3 x 3 filters over 64 channels and an output width of 100, one output row takes 57600
	// floats, so a band has 262144 / 57600 = 4 rows. The clamp keeps at least one row however wide
	// it is, and no more than the output has; Reshape has made sure that outputHeight is at least
	// 1.
	const int bandRows = static_cast<int>( std::clamp<int64_t>( ConvBandFloats / std::max<int64_t>( rowFloats, 1 ), 1, outputHeight ) );
	// A single output row can still be far larger than the band target, so the buffer is held to
	// the blob limit too.
	if( rowFloats * bandRows > CBlobDesc::MaxBlobSize ) {
		Twk::GenerateMemoryException();
	}
	// Allocated once and refilled for each band of each object.
	CMatrix columns( static_cast<Eigen::Index>( bandRows ) * outputWidth, static_cast<Eigen::Index>( filterSize ) );
	const CConstMatrixMap filters( weights.data(), filterCount, static_cast<Eigen::Index>( filterSize ) );
	const size_t filterRowFloats = static_cast<size_t>( params.FilterWidth ) * static_cast<size_t>( channels );

	for( int64_t object = 0; object < objects; object++ ) {
		const float* source = inputBlobs[0]->GetData() + object * inputObjectSize;
		float* result = outputBlob->GetData() + object * outputObjectSize;
		for( int firstRow = 0; firstRow < outputHeight; firstRow += bandRows ) {
			const int rows = std::min( bandRows, outputHeight - firstRow );
			// One im2col row per output position: the window's pixels in
			// filter order, zeros where the window leaves the input.
			for( int oy = 0; oy < rows; oy++ ) {
				// Input row under the top of the window. With padding 1 the first window starts at
				// -1, so its first filter row falls outside the input and is filled with zeros
				// below.
				const int y0 = ( firstRow + oy ) * params.StrideHeight - params.PaddingHeight;
				for( int ox = 0; ox < outputWidth; ox++ ) {
					const int x0 = ox * params.StrideWidth - params.PaddingWidth;
					float* row = columns.data() + ( static_cast<int64_t>( oy ) * outputWidth + ox ) * filterSize;
					for( int ky = 0; ky < params.FilterHeight; ky++ ) {
						const int y = y0 + ky * params.DilationHeight;
						float* part = row + static_cast<int64_t>( ky ) * params.FilterWidth * channels;
						if( y < 0 || y >= inputHeight ) {
							// The zeros must be written out, because the buffer still holds values
							// from the previous band or object.
							std::fill( part, part + filterRowFloats, 0.f );
							continue;
						}
						const float* line = source + static_cast<int64_t>( y ) * inputWidth * channels;
						// Without horizontal dilation, a window that lies inside the line is
						// contiguous in memory and can be copied in one piece. Other windows go
						// pixel by pixel.
						if( params.DilationWidth == 1 && x0 >= 0 && x0 + params.FilterWidth <= inputWidth ) {
							std::copy( line + static_cast<int64_t>( x0 ) * channels, line + static_cast<int64_t>( x0 ) * channels + filterRowFloats, part );
							continue;
						}
						for( int kx = 0; kx < params.FilterWidth; kx++ ) {
							const int x = x0 + kx * params.DilationWidth;
							float* pixel = part + static_cast<int64_t>( kx ) * channels;
							if( x < 0 || x >= inputWidth ) {
								std::fill( pixel, pixel + channels, 0.f );
							} else {
								std::copy( line + static_cast<int64_t>( x ) * channels, line + static_cast<int64_t>( x + 1 ) * channels, pixel );
							}
						}
					}
				}
			}
			// The last band may be shorter than the buffer: 10 output rows in bands of 4 end with
			// a band of 2, and rows beyond it are stale.
			const Eigen::Index positions = static_cast<Eigen::Index>( rows ) * outputWidth;
			float* bandResult = result + static_cast<int64_t>( firstRow ) * outputWidth * filterCount;
			if( !packedFilters.empty() ) {
				// The free terms go into the kernel's sums, so this path skips the addition made
				// after the Eigen product.
				DnnKernels::MultiplyPacked( columns.data(), positions, static_cast<int>( filterSize ), packedFilters.data(), filterCount,
					freeTerms.empty() ? nullptr : freeTerms.data(), bandResult );
				continue;
			}
			CMatrixMap band( bandResult, positions, filterCount );
			// Only the rows filled for this band take part. The result has one row per position
			// and one column per filter, which matches the channel-last layout of the output.
			band.noalias() = columns.topRows( positions ) * filters.transpose();
			if( !freeTerms.empty() ) {
				band.rowwise() += CConstVectorMap( freeTerms.data(), filterCount );
			}
		}
	}
}

void CConvLayer::SerializeParams( Twk::CArchive& archive )
{
	archive.SerializeVersion( ParamsVersion );
	if( archive.IsStoring() ) {
		// This order is the record format and must match the reads below one for one.
		for( const int value : { params.FilterCount, params.FilterHeight, params.FilterWidth, params.StrideHeight, params.StrideWidth,
				 params.PaddingHeight, params.PaddingWidth, params.DilationHeight, params.DilationWidth, inputChannels } ) {
			WriteSize( archive, value );
		}
	} else {
		params.FilterCount = ReadSize( archive, 1, CBlobDesc::MaxDimension );
		params.FilterHeight = ReadSize( archive, 1, MaxWindow );
		params.FilterWidth = ReadSize( archive, 1, MaxWindow );
		params.StrideHeight = ReadSize( archive, 1, MaxWindow );
		params.StrideWidth = ReadSize( archive, 1, MaxWindow );
		// Padding alone may be zero; a zero stride would divide by zero in OutputSide.
		params.PaddingHeight = ReadSize( archive, 0, MaxWindow );
		params.PaddingWidth = ReadSize( archive, 0, MaxWindow );
		params.DilationHeight = ReadSize( archive, 1, MaxWindow );
		params.DilationWidth = ReadSize( archive, 1, MaxWindow );
		inputChannels = ReadSize( archive, 1, CBlobDesc::MaxDimension );
	}
	// Each factor is at most 2^28: the product cannot overflow 64 bits once
	// the filter area is checked.
	const int64_t area = static_cast<int64_t>( params.FilterHeight ) * params.FilterWidth;
	if( area > CBlobDesc::MaxBlobSize || area * inputChannels > CBlobDesc::MaxBlobSize ) {
		archive.ThrowBadArchive();
	}
	SerializeWeights( archive, area * inputChannels * params.FilterCount, params.FilterCount );
}

// Pooling ---------------------------------------------------------------------

void CPoolingLayer::SetParams( const CPoolingParams& newParams )
{
	TWK_ASSERT( newParams.FilterHeight >= 1 && newParams.FilterWidth >= 1 );
	TWK_ASSERT( newParams.StrideHeight >= 1 && newParams.StrideWidth >= 1 );
	params = newParams;
}

void CPoolingLayer::Reshape()
{
	const CBlobDesc& input = inputDescs[0];
	// Pooling has no padding, so each window counted here lies wholly inside the input. Pool
	// relies on this and does no bounds checks.
	const int64_t height = OutputSide( input.Height(), 0, params.FilterHeight, params.StrideHeight );
	const int64_t width = OutputSide( input.Width(), 0, params.FilterWidth, params.StrideWidth );
	// Channels are pooled separately, so their number stays the same, with depth folded in.
	outputDesc = ImageDesc( input, height, width, static_cast<int64_t>( input.Depth() ) * input.Channels() );
	outputHeight = static_cast<int>( height );
	outputWidth = static_cast<int>( width );
}

void CPoolingLayer::SerializeParams( Twk::CArchive& archive )
{
	archive.SerializeVersion( ParamsVersion );
	if( archive.IsStoring() ) {
		for( const int value : { params.FilterHeight, params.FilterWidth, params.StrideHeight, params.StrideWidth } ) {
			WriteSize( archive, value );
		}
		return;
	}
	params.FilterHeight = ReadSize( archive, 1, MaxWindow );
	params.FilterWidth = ReadSize( archive, 1, MaxWindow );
	params.StrideHeight = ReadSize( archive, 1, MaxWindow );
	params.StrideWidth = ReadSize( archive, 1, MaxWindow );
}

namespace {

// Calls combine( result row, input row ) for every input row of every
// window, after start( result row ) and before finish( result row ).
template<class TStart, class TCombine, class TFinish>
void Pool( const CBlobDesc& input, const CPoolingParams& params, int outputHeight, int outputWidth, const float* source, float* result,
	TStart start, TCombine combine, TFinish finish )
{
	const int64_t channels = static_cast<int64_t>( input.Depth() ) * input.Channels();
	const int64_t inputObjectSize = input.ObjectSize();
	const int64_t outputObjectSize = static_cast<int64_t>( outputHeight ) * outputWidth * channels;
	for( int64_t object = 0; object < input.ObjectCount(); object++ ) {
		const float* in = source + object * inputObjectSize;
		float* out = result + object * outputObjectSize;
		for( int oy = 0; oy < outputHeight; oy++ ) {
			for( int ox = 0; ox < outputWidth; ox++ ) {
				// A view of the output pixel itself, so the three callbacks work directly in the
				// result blob, with all channels of the pixel at once.
				Eigen::Map<Eigen::ArrayXf> value( out + ( static_cast<int64_t>( oy ) * outputWidth + ox ) * channels, channels );
				start( value );
				for( int ky = 0; ky < params.FilterHeight; ky++ ) {
					const int64_t y = static_cast<int64_t>( oy ) * params.StrideHeight + ky;
					for( int kx = 0; kx < params.FilterWidth; kx++ ) {
						const int64_t x = static_cast<int64_t>( ox ) * params.StrideWidth + kx;
						// Pixels are numbered along the lines: with an input width of 10, row 2
						// and column 3 is pixel 23, starting at float 23 * channels.
						combine( value, CConstArrayMap( in + ( y * input.Width() + x ) * channels, channels ) );
					}
				}
				finish( value );
			}
		}
	}
}

} // namespace

void CMaxPoolingLayer::RunOnce()
{
	Pool( inputDescs[0], params, outputHeight, outputWidth, inputBlobs[0]->GetData(), outputBlob->GetData(),
		[]( CArrayMap& value ) { value.setConstant( -std::numeric_limits<float>::infinity() ); },
		[]( CArrayMap& value, const CConstArrayMap& in ) { value = value.max( in ); }, []( CArrayMap& ) {} );
}

void CMeanPoolingLayer::RunOnce()
{
	// Windows are always full, so one divisor serves them all. For a 2 x 2 window with 1, 2, 3 and
	// 6 the sum 12 times 0.25 gives 3.
	const float scale = 1.f / static_cast<float>( static_cast<int64_t>( params.FilterHeight ) * params.FilterWidth );
	Pool( inputDescs[0], params, outputHeight, outputWidth, inputBlobs[0]->GetData(), outputBlob->GetData(),
		[]( CArrayMap& value ) { value.setZero(); }, []( CArrayMap& value, const CConstArrayMap& in ) { value += in; },
		[scale]( CArrayMap& value ) { value *= scale; } );
}

// Activations -----------------------------------------------------------------

namespace {

// Views the whole blob as one flat array, for functions that treat each element alone. It copies
// nothing, so the blob must outlive the view, and a blob of integers fails in GetData.
CConstArrayMap InputArray( const Twk::CPtr<CDnnBlob>& blob )
{
	return CConstArrayMap( blob->GetData(), static_cast<Eigen::Index>( blob->GetDataSize() ) );
}

CArrayMap OutputArray( const Twk::CPtr<CDnnBlob>& blob )
{
	return CArrayMap( blob->GetData(), static_cast<Eigen::Index>( blob->GetDataSize() ) );
}

} // namespace

void CReLULayer::RunOnce()
{
	// The assignment writes through the map into the blob's memory; input and output must have the
	// same number of elements.
	OutputArray( outputBlob ) = InputArray( inputBlobs[0] ).max( 0.f );
}

void CSigmoidLayer::RunOnce()
{
	// Computes 1 / (1 + exp(-x)) for each element, so 0 becomes 0.5.
	OutputArray( outputBlob ) = ( 1.f + ( -InputArray( inputBlobs[0] ) ).exp() ).inverse();
}

void CTanhLayer::RunOnce()
{
	OutputArray( outputBlob ) = InputArray( inputBlobs[0] ).tanh();
}

// Normalizes over the channels alone: each combination of the other dimensions is a separate row
// whose results add up to 1.
void CSoftmaxLayer::RunOnce()
{
	const CBlobDesc& desc = inputDescs[0];
	const Eigen::Index channels = desc.Channels();
	const Eigen::Index positions = static_cast<Eigen::Index>( desc.BlobSize() / channels );
	const CConstMatrixMap input( inputBlobs[0]->GetData(), positions, channels );
	CMatrixMap output( outputBlob->GetData(), positions, channels );
	// The largest value of each position comes off first, so exp cannot overflow.
	output = ( input.colwise() - input.rowwise().maxCoeff() ).array().exp().matrix();
	// Values 1000 and 1001 became -1 and 0, then 0.368 and 1 after exp; divided by their sum 1.368
	// they give 0.269 and 0.731. Taking off the maximum cancels out in this division. The largest
	// term is 1 for finite input, so the sum cannot be zero.
	output.array().colwise() /= output.rowwise().sum().array();
}

// Transposition ---------------------------------------------------------------

void CTransposeLayer::SetDimensions( int newFirst, int newSecond )
{
	TWK_ASSERT( newFirst >= 0 && newFirst < BD_Count && newSecond >= 0 && newSecond < BD_Count );
	// Kept in ascending order, which RunOnce needs to split the dimensions into outer, middle and
	// inner: 3 and 1 are stored as 1 and 3. The swap is symmetric, so the result is the same.
	first = std::min( newFirst, newSecond );
	second = std::max( newFirst, newSecond );
}

void CTransposeLayer::Reshape()
{
	CBlobDesc desc = inputDescs[0];
	// Both sizes are read from the untouched input shape, not from the copy being changed, or the
	// second would see the first one's new value.
	desc.SetDimSize( first, inputDescs[0].DimSize( second ) );
	desc.SetDimSize( second, inputDescs[0].DimSize( first ) );
	outputDesc = desc;
}

void CTransposeLayer::RunOnce()
{
	// The data as outer x n1 x middle x n2 x inner blocks (n1 and n2 the two
	// dimensions), written as outer x n2 x middle x n1 x inner.
	const CBlobDesc& input = inputDescs[0];
	// Products over no dimensions stay 1, so adjacent or outermost dimensions need no special
	// case.
	int64_t outer = 1;
	int64_t middle = 1;
	int64_t inner = 1;
	for( int dim = 0; dim < BD_Count; dim++ ) {
		if( dim < first ) {
			outer *= input.DimSize( dim );
		} else if( dim > first && dim < second ) {
			middle *= input.DimSize( dim );
		} else if( dim > second ) {
			inner *= input.DimSize( dim );
		}
	}
	const int64_t n1 = input.DimSize( first );
	// With equal dimensions the size is already counted in n1; counting it again would run past
	// the data. With 1 here the loops make a plain copy.
	const int64_t n2 = first == second ? 1 : input.DimSize( second );
	const float* in = inputBlobs[0]->GetData();
	float* out = outputBlob->GetData();
	for( int64_t o = 0; o < outer; o++ ) {
		for( int64_t i = 0; i < n1; i++ ) {
			for( int64_t m = 0; m < middle; m++ ) {
				for( int64_t j = 0; j < n2; j++ ) {
					// With n1 = 2, n2 = 3 and the other factors 1, the element at i = 1, j = 0 is
					// read from 1 * 3 + 0 = 3 and written to 0 * 2 + 1 = 1. The inner dimensions
					// keep their order and are copied as one run.
					const float* from = in + ( ( ( o * n1 + i ) * middle + m ) * n2 + j ) * inner;
					std::copy( from, from + inner, out + ( ( ( o * n2 + j ) * middle + m ) * n1 + i ) * inner );
				}
			}
		}
	}
}

void CTransposeLayer::SerializeParams( Twk::CArchive& archive )
{
	archive.SerializeVersion( ParamsVersion );
	if( archive.IsStoring() ) {
		WriteSize( archive, first );
		WriteSize( archive, second );
		return;
	}
	const int storedFirst = ReadSize( archive, 0, BD_Count - 1 );
	const int storedSecond = ReadSize( archive, 0, BD_Count - 1 );
	// SetDimensions stores the pair in ascending order, so a descending pair cannot come from a
	// valid record. RunOnce would compute wrong block sizes from it.
	if( storedFirst > storedSecond ) {
		archive.ThrowBadArchive();
	}
	// The members are set only after both values have passed the check.
	first = storedFirst;
	second = storedSecond;
}

} // namespace Orlix
