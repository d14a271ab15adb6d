/** The folder of the package's waveform files, "NNN.dat". */
export declare const WAVES_URL: URL;
/** The address of waveform file `number` (0-255) under `base`. */
export declare function waveURL(number: number, base?: URL | string): URL;
/**
 * The files `numbers` (every one unless given) as a Map of number to bytes,
 * for Bank.fromMemory; a file the bank does not have is left out.
 */
export declare function loadWaves(numbers?: Iterable<number>, base?: URL | string): Promise<Map<number, Uint8Array>>;
