// Classic trained models: IModel classifies a dense or sparse float vector,
// IGradientBoostModel is a model of boosted regression trees. Model classes
// are registered by a UTF-8 class name (ORLIX_REGISTER_MODEL), made empty by
// CreateModel and read and written through the framework's archive; a model
// record is its class name followed by the model's own part.
#pragma once

#include "platform/ml/FloatVector.h"

#include "framework/Containers.h"
#include "framework/Object.h"
#include "framework/String.h"

#include <typeinfo>

namespace Twk {
class CArchive;
}

namespace Orlix {

struct CClassificationResult {
	// The class of the highest probability.
	int PreferredClass = 0;
	// The probability that the vector is of none of the classes.
	double ExceptionProbability = 0;
	// One probability per class, summing to 1.
	Twk::CArray<double> Probability;
};

class IModel : public virtual Twk::IObject {
public:
	virtual int GetClassCount() const = 0;
	// Classifies the vector; a dense vector shorter than the features reads
	// 0 for the missing ones, indexes beyond them are ignored. False when the
	// model cannot classify.
	virtual bool Classify( const CFloatVectorDesc& data, CClassificationResult& result ) const = 0;
};

class IGradientBoostModel : public IModel {
public:
	virtual int GetTreeCount() const = 0;
	virtual double GetLearningRate() const = 0;
	// The sums of the trees' values, one per ensemble (one for two classes).
	virtual void GetRawPrediction( const CFloatVectorDesc& data, Twk::CArray<double>& values ) const = 0;
};

using TCreateModelFunction = Twk::CPtr<IModel> ( * )();
void RegisterModelClass( const char* name, TCreateModelFunction create, const std::type_info& type );
// An empty model of the registered class name (UTF-8), or null.
Twk::CPtr<IModel> CreateModel( const Twk::CString& name );
// The registered class name of the model; empty for none.
Twk::CString GetModelName( const IModel& model );

// A model in the Vtm form: its class name as UTF-16 text, then the model. An
// empty name reads as null; an unknown one is ERR_BAD_ARCHIVE. The archive
// must be loading (storing for the writer).
Twk::CPtr<IModel> LoadVtmModel( Twk::CArchive& archive );
void SaveVtmModel( Twk::CArchive& archive, const IModel* model );

// A model record: its class name as 8-bit text, then the model; a null model
// is an empty name. Loading: an empty name gives null, an unknown one is
// ERR_BAD_ARCHIVE. Storing a model of an unregistered class is an internal
// error.
void SerializeModel( Twk::CArchive& archive, Twk::CPtr<IModel>& model );

template<class T>
struct CModelRegistration {
	explicit CModelRegistration( const char* name )
	{
		RegisterModelClass( name, []() { return Twk::CPtr<IModel>( new T ); }, typeid( T ) );
	}
};

} // namespace Orlix

#define ORLIX_MODEL_CONCAT_INNER( a, b ) a##b
#define ORLIX_MODEL_CONCAT( a, b ) ORLIX_MODEL_CONCAT_INNER( a, b )
// Registers a model class under its UTF-8 class name at load.
#define ORLIX_REGISTER_MODEL( Class, name ) \
	static ::Orlix::CModelRegistration<Class> ORLIX_MODEL_CONCAT( modelRegistration, __COUNTER__ )( name )
