/*
 * Stores and restores models as a class name followed by the model's own data. Both archive forms
 * share ReadModel and RegisteredName and differ in how the name is written, as UTF-16 or as 8-bit
 * text, so a record must be read by the counterpart of its writer.
 */
#include "platform/ml/Model.h"
#include "platform/ml/ClassRegistry.h"

#include "framework/Archive.h"
#include "framework/Errors.h"

namespace Orlix {

namespace {

CClassRegistry<IModel>& ModelClasses()
{
	// Built on first use, so registrations that run during static initialization work in whatever
	// order the files are initialized.
	static CClassRegistry<IModel> classes;
	return classes;
}

// The model of the stored class name, which then reads itself; null for an
// empty name.
Twk::CPtr<IModel> ReadModel( Twk::CArchive& archive, const Twk::CString& name )
{
	if( name.empty() ) {
		return Twk::CPtr<IModel>();
	}
	Twk::CPtr<IModel> model = CreateModel( name );
	if( model == nullptr ) {
		archive.ThrowBadArchive();
	}
	model->Serialize( archive );
	return model;
}

Twk::CString RegisteredName( const IModel& model )
{
	const Twk::CString name = GetModelName( model );
	if( name.empty() ) {
		TWK_INTERNAL_ERROR( "a model of an unregistered class cannot be stored" );
	}
	return name;
}

} // namespace

void RegisterModelClass( const char* name, TCreateModelFunction create, const std::type_info& type )
{
	ModelClasses().Register( name, create, type );
}

Twk::CPtr<IModel> CreateModel( const Twk::CString& name )
{
	return ModelClasses().Create( name );
}

Twk::CString GetModelName( const IModel& model )
{
	return ModelClasses().NameOf( model );
}

Twk::CPtr<IModel> LoadVtmModel( Twk::CArchive& archive )
{
	TWK_ASSERT( archive.IsLoading() );
	Twk::CUnicodeString name;
	archive >> name;
	return ReadModel( archive, name.ToUtf8() );
}

void SaveVtmModel( Twk::CArchive& archive, const IModel* model )
{
	TWK_ASSERT( archive.IsStoring() );
	if( model == nullptr ) {
		archive << Twk::CUnicodeString();
		return;
	}
	// The name is looked up before anything is written, so a model of an unregistered class leaves
	// no partial record.
	archive << Twk::CUnicodeString::FromUtf8( RegisteredName( *model ) );
	// Serialize is non-const because it also loads; here the archive is storing, as asserted
	// above.
	const_cast<IModel*>( model )->Serialize( archive );
}

void SerializeModel( Twk::CArchive& archive, Twk::CPtr<IModel>& model )
{
	if( archive.IsStoring() ) {
		if( model == nullptr ) {
			archive << Twk::CString();
			return;
		}
		archive << RegisteredName( *model );
		model->Serialize( archive );
		return;
	}
	Twk::CString name;
	archive >> name;
	model = ReadModel( archive, name );
}

} // namespace Orlix
