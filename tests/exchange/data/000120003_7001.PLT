<?xml version="1.0" encoding="windows-1251"?>
<PACKET TYPE="10" NAME="Прайс-лист" FROM="7001">
  <PRICELIST DATE="13.09.2023 9:05:07" NAME="7001">
    <ITEM>
      <CODE>100</CODE>
      <NAME>Анальгин таб. 500мг №10</NAME>
      <QTTY>25</QTTY>
      <VALID_DATE>01.12.2025</VALID_DATE>
      <FRESH>0</FRESH>
      <PRICES>
        <Основная>45,1</Основная>
        <Акция>40</Акция>
      </PRICES>
    </ITEM>
    <ITEM>
      <CODE>101</CODE>
      <NAME>Ёлка ёж №7 Ўсь ў Ђ &#1037;</NAME>
      <COMMENT/>
      <PRICES/>
    </ITEM>
  </PRICELIST>
</PACKET>
