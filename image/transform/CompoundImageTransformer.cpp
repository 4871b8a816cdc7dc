// The compound transformer: each operation walks the array's steps in order,
// the result, the converter chain or the size of one step feeding the next.
#include "image/transform/CompoundImageTransformer.h"

#include "image/module/Image.h"
#include "image/module/Module.h"
#include "image/transform/Algorithm.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/ImageTransformer.h"

namespace Image {

namespace {

// Compound operations open on this thread, nested in one another.
thread_local int compoundNesting = 0;

class CNestingLevel {
public:
	CNestingLevel()
	{
		if( compoundNesting >= MaxCompoundTransformerNesting ) {
			TWK_INTERNAL_ERROR( "compound transformer steps nested more than 64 levels deep: an algorithm array holds itself" );
		}
		compoundNesting++;
	}
	~CNestingLevel() { compoundNesting--; }
	CNestingLevel( const CNestingLevel& ) = delete;
	CNestingLevel& operator=( const CNestingLevel& ) = delete;
};

const IAlgorithmArray& StepsOf( Twk::IObject* params )
{
	TWK_ASSERT( params != nullptr );
	return *Twk::CheckedCast<IAlgorithmArray>( params );
}

Twk::CPtr<IImageTransformer> TransformerOf( const IAlgorithm& step )
{
	return Image::CreateObject<IImageTransformer>( step.GetTransformerName() );
}

class CCompoundImageTransformer : public IImageTransformer {
public:
	Twk::CPtr<IImage> Transform( IImage* source, Twk::IObject* params, ICompoundCoordinatesConverter* chain ) override;
	Twk::CPtr<ICoordinatesConverter> CreateCoordinatesConverter( Twk::CSize sourceSize, Twk::IObject* params ) override;
	bool GetResultSize( Twk::CSize sourceSize, Twk::IObject* params, Twk::CSize& resultSize ) override;
};

Twk::CPtr<IImage> CCompoundImageTransformer::Transform( IImage* source, Twk::IObject* params, ICompoundCoordinatesConverter* chain )
{
	TWK_ASSERT( source != nullptr );
	const IAlgorithmArray& steps = StepsOf( params );
	const CNestingLevel level;
	Twk::CPtr<IImage> result( source );
	for( int i = 0; i < steps.GetCount(); i++ ) {
		const Twk::CPtr<IAlgorithm> step = steps.GetAt( i );
		result = ApplyAlgorithm( result.Ptr(), step.Ptr(), chain );
	}
	return result;
}

Twk::CPtr<ICoordinatesConverter> CCompoundImageTransformer::CreateCoordinatesConverter( Twk::CSize sourceSize, Twk::IObject* params )
{
	const IAlgorithmArray& steps = StepsOf( params );
	const CNestingLevel level;
	// A chain of the source size: empty, it still nests in another chain.
	const Twk::CPtr<ICompoundCoordinatesConverter> chain = CreateCompoundCoordinatesConverter( sourceSize );
	Twk::CSize size = sourceSize;
	for( int i = 0; i < steps.GetCount(); i++ ) {
		const Twk::CPtr<IAlgorithm> step = steps.GetAt( i );
		const Twk::CPtr<IImageTransformer> transformer = TransformerOf( *step );
		const Twk::CPtr<Twk::IObject> stepParams = step->GetParams();
		const Twk::CPtr<ICoordinatesConverter> converter = transformer->CreateCoordinatesConverter( size, stepParams.Ptr() );
		chain->Append( converter.Ptr() );
		Twk::CSize next;
		// A step that cannot tell its result size continues from its
		// converter's, the size the chain's next step must start from.
		size = transformer->GetResultSize( size, stepParams.Ptr(), next ) ? next : converter->GetResultSize();
	}
	return chain;
}

bool CCompoundImageTransformer::GetResultSize( Twk::CSize sourceSize, Twk::IObject* params, Twk::CSize& resultSize )
{
	const IAlgorithmArray& steps = StepsOf( params );
	const CNestingLevel level;
	resultSize = sourceSize;
	for( int i = 0; i < steps.GetCount(); i++ ) {
		const Twk::CPtr<IAlgorithm> step = steps.GetAt( i );
		const Twk::CPtr<Twk::IObject> stepParams = step->GetParams();
		if( !TransformerOf( *step )->GetResultSize( resultSize, stepParams.Ptr(), resultSize ) ) {
			return false;
		}
	}
	return true;
}

TWK_REGISTER_CLASS( CCompoundImageTransformer, u"Image.CompoundTransformer" );

} // namespace

} // namespace Image
