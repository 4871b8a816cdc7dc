// Algorithm descriptors and arrays with their archive records, and the two
// functions that build a step and apply it.
#include "image/transform/Algorithm.h"

#include "image/module/Image.h"
#include "image/module/Module.h"
#include "image/transform/ImageTransformer.h"

#include "framework/Archive.h"
#include "framework/Factory.h"

#include <vector>

namespace Image {

// "Image.AlgorithmClass". Record, without a version: the transformer name,
// then the parameters object by class name (null allowed).
class CAlgorithm : public IAlgorithm {
public:
	Twk::CUnicodeString GetTransformerName() const override { return transformerName; }
	void SetTransformerName( const Twk::CUnicodeString& name ) override { transformerName = name; }
	Twk::CPtr<Twk::IObject> GetParams() const override { return params; }
	// The new object is counted before the old one is released.
	void SetParams( Twk::IObject* newParams ) override { params = newParams; }

	void Serialize( Twk::CArchive& archive ) override;

private:
	Twk::CUnicodeString transformerName;
	Twk::CPtr<Twk::IObject> params;
};

// "Image.AlgorithmArray". Record: version 0, the count as a 32-bit integer,
// then each descriptor by class name.
class CAlgorithmArray : public IAlgorithmArray {
public:
	void Add( IAlgorithm* algorithm ) override
	{
		TWK_ASSERT( algorithm != nullptr );
		algorithms.emplace_back( algorithm );
	}
	int GetCount() const override { return static_cast<int>( algorithms.size() ); }
	Twk::CPtr<IAlgorithm> GetAt( int index ) const override
	{
		TWK_ASSERT( index >= 0 && index < GetCount() );
		return algorithms[index];
	}

	void Serialize( Twk::CArchive& archive ) override;

private:
	std::vector<Twk::CPtr<IAlgorithm>> algorithms;
};

TWK_REGISTER_CLASS( CAlgorithm, u"Image.AlgorithmClass" );
TWK_REGISTER_CLASS( CAlgorithmArray, u"Image.AlgorithmArray" );

void CAlgorithm::Serialize( Twk::CArchive& archive )
{
	if( archive.IsStoring() ) {
		archive << transformerName;
		archive.WriteObject( params.Ptr() );
		return;
	}
	// Both fields are read before either changes.
	Twk::CUnicodeString name;
	archive >> name;
	Twk::CPtr<Twk::IObject> loaded = archive.ReadObject();
	transformerName = name;
	params = loaded;
}

void CAlgorithmArray::Serialize( Twk::CArchive& archive )
{
	archive.SerializeVersion( 0 );
	if( archive.IsStoring() ) {
		archive << static_cast<int32_t>( algorithms.size() );
		for( const Twk::CPtr<IAlgorithm>& algorithm : algorithms ) {
			archive.WriteObject( algorithm.Ptr() );
		}
		return;
	}
	int32_t count = 0;
	archive >> count;
	if( count < 0 ) {
		archive.ThrowBadArchive();
	}
	// Every element record holds at least its class name's length byte.
	archive.CheckCount( static_cast<uint64_t>( count ), 1 );
	// A null or foreign element refuses the whole record; the array keeps
	// what it held.
	std::vector<Twk::CPtr<IAlgorithm>> loaded;
	loaded.reserve( static_cast<size_t>( count ) );
	for( int32_t i = 0; i < count; i++ ) {
		Twk::CPtr<IAlgorithm> algorithm = archive.ReadObjectAs<IAlgorithm>();
		if( algorithm == nullptr ) {
			archive.ThrowBadArchive();
		}
		loaded.push_back( std::move( algorithm ) );
	}
	algorithms.swap( loaded );
}

Twk::CPtr<IAlgorithm> CreateAlgorithm( const Twk::CUnicodeString& transformerName, Twk::IObject* params )
{
	const Twk::CPtr<IAlgorithm> algorithm = CreateObject<IAlgorithm>( u"Image.AlgorithmClass" );
	algorithm->SetTransformerName( transformerName );
	algorithm->SetParams( params );
	return algorithm;
}

Twk::CPtr<IImage> ApplyAlgorithm( IImage* source, const IAlgorithm* algorithm, ICompoundCoordinatesConverter* chain )
{
	TWK_ASSERT( algorithm != nullptr );
	const Twk::CPtr<IImageTransformer> transformer = Image::CreateObject<IImageTransformer>( algorithm->GetTransformerName() );
	const Twk::CPtr<Twk::IObject> params = algorithm->GetParams();
	return transformer->Transform( source, params.Ptr(), chain );
}

} // namespace Image
