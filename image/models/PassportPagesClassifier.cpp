/*
 * Restores a pair of crop classifiers from one archive, creating each by registered name so that
 * no header of their class is needed here.
 */
#include "image/models/PassportPagesClassifier.h"

#include "image/module/Module.h"

#include "framework/Archive.h"

namespace Image {

const Twk::CUnicodeString CnnPassportCropClassifierClassName( u"Image.CCnnPassportCropClassifier" );

void CPassportPagesClassifier::Serialize( Twk::CArchive& archive )
{
	if( archive.IsStoring() ) {
		TWK_INTERNAL_ERROR( "the passport pages classifier is not stored" );
	}
	Twk::CPtr<Twk::IObject> newFirst = Image::CreateObject<Twk::IObject>( CnnPassportCropClassifierClassName );
	newFirst->Serialize( archive );
	Twk::CPtr<Twk::IObject> newSecond = Image::CreateObject<Twk::IObject>( CnnPassportCropClassifierClassName );
	newSecond->Serialize( archive );
	// Both members change only after both reads succeed, so a failed read leaves the old pair.
	first = newFirst;
	second = newSecond;
}

} // namespace Image
