/*
 * Each writing call hands one item to the yaml-cpp emitter and then checks its state, so a
 * misplaced call fails where it is made and not when the text is fetched.
 */
#include "platform/yaml/YamlEmitter.h"

#include "framework/Errors.h"

#include <yaml-cpp/emitter.h>

namespace Kelvary {

CYamlEmitter::CYamlEmitter() : emitter( std::make_unique<YAML::Emitter>() ) {}

CYamlEmitter::~CYamlEmitter() = default;

void CYamlEmitter::BeginMapping()
{
	*emitter << YAML::BeginMap;
	Check();
}

void CYamlEmitter::EndMapping()
{
	*emitter << YAML::EndMap;
	Check();
}

void CYamlEmitter::BeginSequence()
{
	*emitter << YAML::BeginSeq;
	Check();
}

void CYamlEmitter::EndSequence()
{
	*emitter << YAML::EndSeq;
	Check();
}

void CYamlEmitter::Scalar( const Twk::CUnicodeString& text )
{
	*emitter << text.ToUtf8();
	Check();
}

Twk::CUnicodeString CYamlEmitter::GetText() const
{
	Check();
	return Twk::CUnicodeString::FromUtf8( emitter->c_str() );
}

void CYamlEmitter::Check() const
{
	// The emitter records a misuse in its state instead of throwing, so without this test it would
	// go unnoticed.
	if( !emitter->good() ) {
		TWK_INTERNAL_ERROR( emitter->GetLastError().c_str() );
	}
}

} // namespace Kelvary
