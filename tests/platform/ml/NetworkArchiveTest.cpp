// Networks archived with their weights: a round trip runs alike, a cut at
// every byte is a bad archive, and a table of forged records (unknown
// classes, broken graphs, counts beyond the bytes, sizes that overflow) is
// refused with ERR_BAD_ARCHIVE or ERR_BAD_ARCHIVE_VERSION.
#include "tests/support/ArchiveBytes.h"
#include "tests/support/DnnPeer.h"
#include "tests/support/TestSupport.h"

#include "platform/ml/DnnLayers.h"

#include <gtest/gtest.h>

namespace {

using TestSupport::CBytes;

// Serialize works in both directions, led by the archive it is given; Load below calls the same
// method on an archive opened for reading.
CBytes Store( Orlix::CDnn& network )
{
	return TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) { network.Serialize( archive ); } );
}

// Loads into a new, empty network on the default engine. An error raised on the way passes through
// to the caller, and LoadError turns it into a name.
Twk::CPtr<Orlix::CDnn> Load( const CBytes& bytes )
{
	const Twk::CPtr<Orlix::CDnn> network( new Orlix::CDnn( *Orlix::GetDefaultMathEngine() ) );
	TestSupport::LoadBytes( bytes, [&]( Twk::CArchive& archive ) { network->Serialize( archive ); } );
	return network;
}

// The name of the error raised by loading, or an empty string when the bytes load without one.
std::string LoadError( const CBytes& bytes )
{
	return TestSupport::RaisedError( [&] { Load( bytes ); } );
}

TEST( NetworkArchiveTest, ALoadedNetworkRunsAsTheStoredOne )
{
	using namespace DnnPeer;
	CNetworks nets = Build( { 10, 10, 3 },
		{ Conv( 4, 3, 1, 1 ), Activation( LK_ReLU ), Pool( LK_MaxPool, 2, 2 ), Conv( 2, 3, 2, 0, 1 ), Activation( LK_Tanh ), Pool( LK_MeanPool, 2, 1 ),
			Dense( 5 ), Activation( LK_Sigmoid ), Dense( 3, false ), Activation( LK_Softmax ) },
		11 );
	std::mt19937 random( 12 );
	// Two objects of 10 x 10 x 3 = 300 values each.
	const std::vector<float> input = SeededValues( random, 2 * 300, 1.f );
	const cv::Mat stored = RunOurs( nets, 2, input );
	const CBytes bytes = Store( *nets.Ours );
	// The copy takes over the shapes and the peer; replacing its network leaves the stored one in
	// place, and RunOurs can be used on the loaded one unchanged.
	CNetworks loaded = nets;
	loaded.Ours = Load( bytes );
	// The weights must come back bit for bit, so the results are identical and no tolerance is
	// given.
	EXPECT_EQ( RelativeDifference( RunOurs( loaded, 2, input ), stored ), 0 );
	Twk::CArray<Twk::CString> names;
	loaded.Ours->GetLayerList( names );
	// The ten layers of the list and the source and sink around them.
	EXPECT_EQ( names.size(), 12u );
	// Storing the loaded network gives the same bytes, so the order of the layers and all settings
	// survive, and having been run leaves no trace in the archive.
	EXPECT_EQ( Store( *loaded.Ours ), bytes );

	// Every cut short of the end is a bad archive.
	for( size_t size = 0; size < bytes.size(); size++ ) {
		ASSERT_EQ( LoadError( TestSupport::Truncated( bytes, size ) ), Twk::ERR_BAD_ARCHIVE.Name() ) << size;
	}
}

// A forged layer: class name, base record and the layer's own part.
struct CLayerRecord {
	std::string ClassName;
	std::string Name;
	std::vector<std::string> Inputs;
	// Writes what follows the base record. The default writes nothing, which fits layers without
	// settings of their own.
	std::function<void( Twk::CArchive& )> Params = []( Twk::CArchive& ) {};
	// The version in the base record; a layer's own part carries another, written by Params.
	int Version = 0;
};

// Writes by hand the form that the network reads, so that each field can be wrong by itself. A
// negative count stands for the true number of layers, while another value is written as given:
// 4000 over a single layer promises records that do not follow.
CBytes NetworkRecord( const std::vector<CLayerRecord>& layers, int64_t count = -1, int version = 0 )
{
	return TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) {
		archive.WriteCompact( static_cast<uint64_t>( version ) );
		archive.WriteCompact( count < 0 ? layers.size() : static_cast<uint64_t>( count ) );
		for( const CLayerRecord& layer : layers ) {
			// The order of the fields is the format: class name, version, layer name, number of
			// inputs, their names, then the layer's own part. It has to change together with what
			// the network and its layers read.
			archive << Twk::CString( layer.ClassName );
			archive.WriteCompact( static_cast<uint64_t>( layer.Version ) );
			archive << Twk::CString( layer.Name );
			archive.WriteCompact( layer.Inputs.size() );
			for( const std::string& input : layer.Inputs ) {
				archive << Twk::CString( input );
			}
			layer.Params( archive );
		}
	} );
}

// The sound beginning shared by most of the forged networks; the other layers read from "in".
const CLayerRecord Source{ "Orlix.SourceLayer", "in", {} };

CLayerRecord Layer( const char* className, const char* name, std::vector<std::string> inputs,
	std::function<void( Twk::CArchive& )> params = []( Twk::CArchive& ) {} )
{
	return CLayerRecord{ className, name, std::move( inputs ), std::move( params ) };
}

// A dense layer's part: version, element count, input size, the weights
// (count floats), a free-terms flag.
std::function<void( Twk::CArchive& )> DenseParams( uint64_t elements, uint64_t inputSize, size_t weights, uint8_t flag = 0 )
{
	// The values are captured by copy, since the function is called after DenseParams has
	// returned. The number of weights written is separate from the sizes declared: 2 elements of 3
	// inputs are sound with 6 floats, and 1000 x 1000 with 6 is a forgery.
	return [=]( Twk::CArchive& archive ) {
		archive.WriteCompact( 0 );
		archive.WriteCompact( elements );
		archive.WriteCompact( inputSize );
		for( size_t i = 0; i < weights; i++ ) {
			archive << 0.5f;
		}
		// 0 says that no free terms follow. 1 promises terms that are not written here, and 2 is
		// no valid flag.
		archive << flag;
	};
}

// A convolution's part: version and the ten sizes, then weights and flag.
std::function<void( Twk::CArchive& )> ConvParams( std::vector<uint64_t> sizes, size_t weights )
{
	// The sizes end with the channel count: { 2, 3, 3, 1, 1, 0, 0, 1, 1, 1 } is 2 filters of 3 x 3
	// over 1 channel and needs 18 weights.
	return [=]( Twk::CArchive& archive ) {
		archive.WriteCompact( 0 );
		for( const uint64_t size : sizes ) {
			archive.WriteCompact( size );
		}
		for( size_t i = 0; i < weights; i++ ) {
			archive << 0.5f;
		}
		archive << uint8_t{ 0 };
	};
}

// A transposition's part: version and the two dimensions.
std::function<void( Twk::CArchive& )> TransposeParams( uint64_t first, uint64_t second )
{
	// The dimensions are written as given, also out of range or in falling order, both of which
	// the loader must refuse.
	return [=]( Twk::CArchive& archive ) {
		archive.WriteCompact( 0 );
		archive.WriteCompact( first );
		archive.WriteCompact( second );
	};
}

// A pooling's part: version, then the two filter sizes and the two strides. There are no weights
// to follow.
std::function<void( Twk::CArchive& )> PoolParams( std::vector<uint64_t> sizes )
{
	return [=]( Twk::CArchive& archive ) {
		archive.WriteCompact( 0 );
		for( const uint64_t size : sizes ) {
			archive.WriteCompact( size );
		}
	};
}

TEST( NetworkArchiveTest, ForgedRecordsAreRefused )
{
	// The forms below are sound when the odd field is put right.
	ASSERT_EQ( LoadError( NetworkRecord( { Source, Layer( "Orlix.FullyConnectedLayer", "d", { "in" }, DenseParams( 2, 3, 6 ) ),
					 Layer( "Orlix.SinkLayer", "out", { "d" } ) } ) ),
		"" );
	// These sound records must load first. Without them a mistake in the helpers would make every
	// forgery fail for the wrong reason and the table would still pass.
	ASSERT_EQ( LoadError( NetworkRecord( { Source, Layer( "Orlix.ConvLayer", "c", { "in" }, ConvParams( { 2, 3, 3, 1, 1, 0, 0, 1, 1, 1 }, 18 ) ) } ) ), "" );
	// Dimensions 0 and 6 are the first and the last of the seven, in the rising order that the
	// format asks for.
	ASSERT_EQ( LoadError( NetworkRecord( { Source, Layer( "Orlix.TransposeLayer", "t", { "in" }, TransposeParams( 0, 6 ) ) } ) ), "" );

	const std::string bad = Twk::ERR_BAD_ARCHIVE.Name();
	const std::string badVersion = Twk::ERR_BAD_ARCHIVE_VERSION.Name();
	// The largest size accepted for one field, as huge + 1 is refused as above the limit. Two such
	// sizes multiply to 2^56 elements, far beyond 32 bits, so the product needs checking as well
	// as its factors.
	const uint64_t huge = uint64_t{ 1 } << 28;
	struct CCase {
		const char* Name;
		CBytes Bytes;
		// The name of the expected error. An unknown version is told apart from damaged data.
		std::string Error;
	};
	const CCase cases[] = {
		{ "unknown layer class", NetworkRecord( { Source, Layer( "Orlix.NoSuchLayer", "x", { "in" } ) } ), bad },
		{ "a framework class as a layer", NetworkRecord( { Source, Layer( "Image.ImageInfo", "x", { "in" } ) } ), bad },
		{ "empty layer name", NetworkRecord( { Source, Layer( "Orlix.ReLULayer", "", { "in" } ) } ), bad },
		{ "repeated layer name", NetworkRecord( { Source, Layer( "Orlix.ReLULayer", "in", { "in" } ) } ), bad },
		{ "input of no layer", NetworkRecord( { Source, Layer( "Orlix.ReLULayer", "a", { "missing" } ) } ), bad },
		{ "cycle", NetworkRecord( { Source, Layer( "Orlix.ReLULayer", "a", { "b" } ), Layer( "Orlix.ReLULayer", "b", { "a" } ) } ), bad },
		{ "self input", NetworkRecord( { Layer( "Orlix.ReLULayer", "a", { "a" } ) } ), bad },
		{ "no input", NetworkRecord( { Source, Layer( "Orlix.ReLULayer", "a", {} ) } ), bad },
		{ "input of a sink", NetworkRecord( { Source, Layer( "Orlix.SinkLayer", "s", { "in" } ), Layer( "Orlix.ReLULayer", "a", { "s" } ) } ), bad },
		{ "source with an input", NetworkRecord( { Source, Layer( "Orlix.SourceLayer", "s", { "in" } ) } ), bad },
		{ "65 inputs", NetworkRecord( { Source, Layer( "Orlix.ReLULayer", "a", std::vector<std::string>( 65, "in" ) ) } ), bad },
		{ "4097 layers", NetworkRecord( { Source }, 4097 ), bad },
		{ "layers beyond the bytes", NetworkRecord( { Source }, 4000 ), bad },
		{ "newer network version", NetworkRecord( { Source }, -1, 1 ), badVersion },
		{ "newer layer version", NetworkRecord( { CLayerRecord{ "Orlix.SourceLayer", "in", {}, []( Twk::CArchive& ) {}, 1 } } ), badVersion },
		{ "dense weights beyond the bytes", NetworkRecord( { Source, Layer( "Orlix.FullyConnectedLayer", "d", { "in" }, DenseParams( 1000, 1000, 6 ) ) } ), bad },
		{ "dense weights overflowing", NetworkRecord( { Source, Layer( "Orlix.FullyConnectedLayer", "d", { "in" }, DenseParams( huge, huge, 0 ) ) } ), bad },
		{ "dense size above the limit", NetworkRecord( { Source, Layer( "Orlix.FullyConnectedLayer", "d", { "in" }, DenseParams( huge + 1, 1, 0 ) ) } ), bad },
		{ "dense of no elements", NetworkRecord( { Source, Layer( "Orlix.FullyConnectedLayer", "d", { "in" }, DenseParams( 0, 3, 0 ) ) } ), bad },
		{ "bad free-terms flag", NetworkRecord( { Source, Layer( "Orlix.FullyConnectedLayer", "d", { "in" }, DenseParams( 2, 3, 6, 2 ) ) } ), bad },
		{ "free terms beyond the bytes", NetworkRecord( { Source, Layer( "Orlix.FullyConnectedLayer", "d", { "in" }, DenseParams( 2, 3, 6, 1 ) ) } ), bad },
		{ "conv stride 0", NetworkRecord( { Source, Layer( "Orlix.ConvLayer", "c", { "in" }, ConvParams( { 2, 3, 3, 0, 1, 0, 0, 1, 1, 1 }, 18 ) ) } ), bad },
		{ "conv dilation 0", NetworkRecord( { Source, Layer( "Orlix.ConvLayer", "c", { "in" }, ConvParams( { 2, 3, 3, 1, 1, 0, 0, 1, 0, 1 }, 18 ) ) } ), bad },
		{ "conv filter above 65536", NetworkRecord( { Source, Layer( "Orlix.ConvLayer", "c", { "in" }, ConvParams( { 1, 65537, 1, 1, 1, 0, 0, 1, 1, 1 }, 0 ) ) } ), bad },
		{ "conv filter area above the limit",
			NetworkRecord( { Source, Layer( "Orlix.ConvLayer", "c", { "in" }, ConvParams( { 1, 65536, 65536, 1, 1, 0, 0, 1, 1, 1 }, 0 ) ) } ), bad },
		{ "conv weights overflowing",
			NetworkRecord( { Source, Layer( "Orlix.ConvLayer", "c", { "in" }, ConvParams( { huge, 16, 16, 1, 1, 0, 0, 1, 1, huge / 256 }, 0 ) ) } ), bad },
		{ "pooling stride 0", NetworkRecord( { Source, Layer( "Orlix.MaxPoolingLayer", "p", { "in" }, PoolParams( { 2, 2, 0, 2 } ) ) } ), bad },
		{ "pooling filter above 65536", NetworkRecord( { Source, Layer( "Orlix.MeanPoolingLayer", "p", { "in" }, PoolParams( { 65537, 2, 1, 1 } ) ) } ), bad },
		{ "transpose of dimension 7", NetworkRecord( { Source, Layer( "Orlix.TransposeLayer", "t", { "in" }, TransposeParams( 3, 7 ) ) } ), bad },
		{ "transpose dimensions falling", NetworkRecord( { Source, Layer( "Orlix.TransposeLayer", "t", { "in" }, TransposeParams( 4, 3 ) ) } ), bad },
		{ "transpose cut after one dimension",
			NetworkRecord( { Source, Layer( "Orlix.TransposeLayer", "t", { "in" }, []( Twk::CArchive& archive ) {
				// A version and one dimension, and then the archive ends where the second should
				// be.
				archive.WriteCompact( 0 );
				archive.WriteCompact( 3 );
			} ) } ),
			bad },
		{ "overlong compact count", CBytes{ 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F }, bad },
	};
	for( const CCase& test : cases ) {
		// EXPECT lets the rest of the table run after a failure. A forgery that loads gives an
		// empty string here and fails as well.
		EXPECT_EQ( LoadError( test.Bytes ), test.Error ) << test.Name;
	}
}

} // namespace
