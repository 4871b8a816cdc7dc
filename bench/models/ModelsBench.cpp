// The model cache's repeated request (the calling thread's record already
// holds the model) beside a lookup in a std::unordered_map of the same
// objects; a 1 MiB string blob (Base64 of zlib data, as a package carries it)
// opened and read to its end beside zlib's uncompress of the same zlib data.
// The blob holds quantised network weights; both sides' bytes are compared
// before timing.
#include "core/drennix/models/ModelDataCache.h"
#include "core/drennix/models/ModelPackageWriter.h"
#include "core/solbrand/Base64Coder.h"

#include "framework/File.h"
#include "framework/Module.h"

#include "bench/support/BenchMain.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

// The model names of the library, as a patterns manager's cache holds them.
const char16_t* const ModelNames[] = {
	u"CnnPassportPagesClassifier.cnnmodel",
	u"CropClassifierPhoto.imodel",
	u"CropClassifierScan.imodel",
	u"CropClassifierGeneric.imodel",
	u"Image.TextSizeFinder.MergeDirectionClassifier.imodel",
	u"Image.ConnectedComponentsClassifier.imodel",
	u"TypographicRasterClassifier.imodel",
	u"FastCrop.imodel",
	u"CropLaunchCriteria.cnnmodel",
	u"CropEnoughCriteria.cnnmodel",
	u"Image.PageCrop.PostClassifier.cnnmodel",
	u"CnnCrop.Detector.Generic.cnnmodel",
	u"CnnCrop.Detector.GenericWithID.cnnmodel",
	u"CnnCrop.Classifier.cnnmodel",
	u"Image.CnnCrop.Regressor.OnlyID.cnnmodel",
	u"Image.CnnCrop.SimpleID.cnnmodel",
	u"CheckmarkClassifier.cnnmodel",
	u"TranslucentTextPageClassifier.cnnmodel",
	u"USWebCoatedSWOP.arc",
};
const Twk::CUnicodeString Asked( u"CropEnoughCriteria.cnnmodel" );

class CModel : public Twk::IObject {};

class CBenchCache : public Drennix::CModelDataCache {};

void CachedRequest( benchmark::State& state )
{
	CBenchCache cache;
	const Drennix::CModelDataCache::TLoader loader = []( Drennix::CModelDataCache&, const Twk::CUnicodeString& ) -> Twk::CPtr<const Twk::IObject> {
		return new CModel;
	};
	Twk::CPtr<const Twk::IObject> object;
	for( const char16_t* name : ModelNames ) {
		cache.GetOrLoad( object, name, loader, 0.0 );
	}
	for( auto _ : state ) {
		cache.GetOrLoad( object, Asked, loader, 0.0 );
		benchmark::DoNotOptimize( object.Ptr() );
	}
	object.Release();
	cache.ReleaseUnused();
}

void HashMapLookup( benchmark::State& state )
{
	std::unordered_map<Twk::CUnicodeString, Twk::CPtr<const Twk::IObject>> objects;
	for( const char16_t* name : ModelNames ) {
		objects.emplace( name, new CModel );
	}
	Twk::CPtr<const Twk::IObject> object;
	for( auto _ : state ) {
		object = objects.find( Asked )->second;
		benchmark::DoNotOptimize( object.Ptr() );
	}
}

// 1 MiB of float weights, normally spread and quantised to 1/4096.
const std::vector<uint8_t>& BlobData()
{
	static const std::vector<uint8_t> data = [] {
		std::mt19937 random( 26 );
		std::normal_distribution<float> weight( 0.0f, 0.05f );
		std::vector<uint8_t> bytes( 1 << 20 );
		for( size_t i = 0; i < bytes.size(); i += 4 ) {
			const float value = std::round( weight( random ) * 4096.0f ) / 4096.0f;
			std::memcpy( &bytes[i], &value, 4 );
		}
		return bytes;
	}();
	return data;
}

const Twk::CUnicodeString& BlobText()
{
	static const Twk::CUnicodeString text = Drennix::CModelPackageWriter::EncodeStringBlob( BlobData().data(), BlobData().size() );
	return text;
}

// The zlib data the blob's text stands for.
const std::vector<uint8_t>& ZlibData()
{
	static const std::vector<uint8_t> data = [] {
		Twk::CMemoryFile decoded;
		Solbrand::CBase64Coder( Solbrand::Base64Alphabet, '=' ).Decode( BlobText().ToUtf8(), decoded );
		return decoded.Bytes();
	}();
	return data;
}

std::vector<uint8_t> ReadBlob( bool askLength )
{
	const auto location = Drennix::ModelDataHelpers::CreateStringBlobLocation( BlobText(), u"Blob.arc" );
	Twk::CBaseFile& stream = location->Open();
	std::vector<uint8_t> out( askLength ? static_cast<size_t>( stream.GetLength() ) : BlobData().size() );
	stream.ReadExact( out.data(), out.size() );
	return out;
}

std::vector<uint8_t> Uncompress()
{
	std::vector<uint8_t> out( BlobData().size() );
	uLongf size = out.size();
	if( uncompress( out.data(), &size, ZlibData().data(), ZlibData().size() ) != Z_OK ) {
		std::abort();
	}
	return out;
}

void StringBlobOpened( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( ReadBlob( false ).data() );
	}
	state.SetBytesProcessed( static_cast<int64_t>( state.iterations() ) * static_cast<int64_t>( BlobData().size() ) );
}

// As an archive reads it: the length first, then the data.
void StringBlobOpenedWithLength( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( ReadBlob( true ).data() );
	}
	state.SetBytesProcessed( static_cast<int64_t>( state.iterations() ) * static_cast<int64_t>( BlobData().size() ) );
}

void ZlibUncompress( benchmark::State& state )
{
	for( auto _ : state ) {
		benchmark::DoNotOptimize( Uncompress().data() );
	}
	state.SetBytesProcessed( static_cast<int64_t>( state.iterations() ) * static_cast<int64_t>( BlobData().size() ) );
}

} // namespace

BENCHMARK( CachedRequest );
BENCHMARK( HashMapLookup );
BENCHMARK( StringBlobOpened )->Unit( benchmark::kMicrosecond );
BENCHMARK( StringBlobOpenedWithLength )->Unit( benchmark::kMicrosecond );
BENCHMARK( ZlibUncompress )->Unit( benchmark::kMicrosecond );

int main( int argc, char** argv )
{
	return BenchSupport::RunBenchmarks(
		argc, argv,
		[] {
			if( ReadBlob( false ) != BlobData() || ReadBlob( true ) != BlobData() || Uncompress() != BlobData() ) {
				std::fprintf( stderr, "the blob does not read back\n" );
				return false;
			}
			std::printf( "blob: %zu bytes of data, %zu of zlib data, %d of Base64 text\n", BlobData().size(), ZlibData().size(),
				BlobText().Length() );
			return true;
		},
		[] {} );
}
