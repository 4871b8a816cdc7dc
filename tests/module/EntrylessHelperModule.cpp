// A helper module for the loader tests without module entries.
extern "C" __attribute__( ( visibility( "default" ) ) ) int HelperAnswer()
{
	return 42;
}
