// The patterns manager: the library's one model cache ("Image.
// TolvarenCorePatternsManager", a process-wide object), whose locator holds
// the folders of the setting "PatternsFolders" and the shared "Image.Patterns"
// folders beside the library, with typed getters for the model kinds the
// analyses use; and the releaser ("Image.TolvarenCorePatternsReleaser"), with
// which a host drops the manager or the models no one holds. Every getter
// raises the file error for a model that no package holds, and the internal
// error for a kind outside its list or a model object of another class.
#pragma once

#include "core/drennix/models/ModelDataCache.h"

#include "framework/Object.h"
#include "framework/String.h"

namespace Orlix {
class IGradientBoostModel;
class IModel;
} // namespace Orlix

namespace Image {

namespace Cnn {
class IStorage;
}
namespace FastCrop {
class CFastCropModel;
}

class IPatternsReleaser : public virtual Twk::IObject {
public:
	// Drops the process-wide manager; a new one is made on the next request.
	virtual void ReleasePatternsManager() = 0;
	// Releases what the calling thread cached and no one holds any longer.
	virtual void ReleaseUnusedPatterns() = 0;
};

class CTolvarenCorePatternsManager : public virtual Twk::IObject, public Drennix::CModelDataCache {
public:
	// The process-wide manager, made by name on first use.
	static Twk::CPtr<CTolvarenCorePatternsManager> Get();

	// A ".cnnmodel" of the name, as the CNN module's storage.
	Twk::CPtr<Cnn::IStorage> GetCnnStorage( const Twk::CUnicodeString& name );
	// Kind 1: "CnnCrop.Detector.Generic.cnnmodel"; 2 and 3:
	// "CnnCrop.Detector.GenericWithID.cnnmodel".
	Twk::CPtr<Cnn::IStorage> GetCnnCropDetector( int kind );
	// Kind 0 "CropClassifierPhoto.imodel", 1 "CropClassifierScan.imodel",
	// 2 "CropClassifierGeneric.imodel", read in the Vtm form.
	Twk::CPtr<Orlix::IGradientBoostModel> GetCropClassifier( int kind );
	// The two classifiers of "CnnPassportPagesClassifier.cnnmodel", in the
	// file's order.
	void GetPassportPagesClassifier( Twk::CPtr<Twk::IObject>& first, Twk::CPtr<Twk::IObject>& second );
	// "Image.TextSizeFinder.MergeDirectionClassifier.imodel".
	Twk::CPtr<Orlix::IModel> GetMergeDirectionClassifier();
	// "Image.ConnectedComponentsClassifier.imodel".
	Twk::CPtr<Orlix::IModel> GetConnectedComponentsClassifier();
	// "TypographicRasterClassifier.imodel".
	Twk::CPtr<Orlix::IModel> GetTypographicRasterClassifier();
	// "FastCrop.imodel", the fast crop's settings and classifiers.
	Twk::CPtr<FastCrop::CFastCropModel> GetFastCropModel();

protected:
	// The setting's folders, then the shared folders, the first searched first.
	void InitLocator( Drennix::CModelDataLocator& locator ) override;
};

// Empties the process-wide reference (the library's shut-down).
void ReleasePatternsManager();

} // namespace Image
