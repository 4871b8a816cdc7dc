// Writes YAML texts over yaml-cpp's emitter, quoting scalars where YAML needs
// it. Used by the model package writer for descriptions.
#pragma once

#include "framework/String.h"

#include <memory>

namespace YAML {
class Emitter;
}

namespace Kelvary {

class CYamlEmitter {
public:
	CYamlEmitter();
	~CYamlEmitter();
	CYamlEmitter( const CYamlEmitter& ) = delete;
	CYamlEmitter& operator=( const CYamlEmitter& ) = delete;

	// In a mapping, scalars and collections alternate as keys and values.
	void BeginMapping();
	void EndMapping();
	void BeginSequence();
	void EndSequence();
	void Scalar( const Twk::CUnicodeString& text );
	// The text so far; a misuse of the calls above is an internal error.
	Twk::CUnicodeString GetText() const;

private:
	std::unique_ptr<YAML::Emitter> emitter;

	void Check() const;
};

} // namespace Kelvary
