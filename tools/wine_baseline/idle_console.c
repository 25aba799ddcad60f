/* A console program that does nothing: Wine's start-up and exit of a console program, the
 * baseline that console peers (UnZipSFX, the floor program) are measured against. */
int main(void) { return 0; }
